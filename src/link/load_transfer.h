#pragma once
// The load transfer that follows 'D' (into the programmer's store) or 'P'
// (straight into the target): the load header, then one packet per page.
#include <array>
#include <cstdint>

#include "link/commands.h"

namespace plink {

inline constexpr int kLoadHeaderPolls = 10;

enum class HeaderAnswer {
    NoAnswer,      // a write failed, or not ready within kLoadHeaderPolls (no message)
    ErrorPending,  // the programmer holds an error code (not fetched yet)
    ReadFailed,    // ready, but no status byte came
    Accepted,      // status 0
    Refused,       // status other than 0
};

// The CRC word of the 18 header bytes and the header, in two writes; ready
// (10 polls), error check, status byte. Nothing is shown; the caller reports.
[[nodiscard]] HeaderAnswer SendLoadHeader(
    Link& link, BridgeHandle handle,
    const std::array<uint8_t, InfoRecord::kLoadHeaderSize>& header);

using PagePacket = std::array<uint8_t, kPagePacketSize>;

// Frames one page (its number, low byte first, and its 256 bytes) into
// `packet` behind the CRC word of both, and sends the packet in one write;
// true when every byte went out.
[[nodiscard]] bool SendPagePacket(Link& link, BridgeHandle handle, PagePacket& packet,
                                  const std::array<uint8_t, kPageNumberSize + kPageBytes>& page);

}  // namespace plink
