#pragma once
// The 'R' exchange: one 256-byte page of the target, read after a successful
// ConnectTarget. Its bytes are handed out only when their CRC matched.
#include <array>
#include <cstdint>

#include "link/commands.h"
#include "link/link_control.h"

namespace plink {

inline constexpr int kReadPagePolls = 200;

using PageBytes = std::array<uint8_t, kPageBytes>;

enum class PageReadResult {
    Read,             // `page` holds the page, its CRC checked
    WriteFailed,      // 'R' or the page number could not be written (no message)
    TimedOut,         // not ready within 200 polls: "Time out error!" shown
    ProgrammerError,  // an error code was pending: shown, the programmer reset
    ReadFailed,       // a read of the CRC word or the page failed (no message)
    CrcMismatch,      // "CRC code check error!" shown; also for a reply cut short
};

// 'R' in one write, the page number low byte first in a second; ready (200),
// error check, then the CRC word and the 256 bytes in two reads. `page` is
// written only when the result is Read.
[[nodiscard]] PageReadResult ReadTargetPage(Link& link, BridgeHandle handle, uint16_t pageNumber,
                                            PageBytes& page);

}  // namespace plink
