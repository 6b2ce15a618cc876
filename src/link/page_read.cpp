#include "link/page_read.h"

#include "link/commands.h"
#include "link/crc16.h"

namespace plink {

PageReadResult ReadTargetPage(Link& link, BridgeHandle handle, uint16_t pageNumber,
                              PageBytes& page) {
    if (!WriteBytes(link, handle, {kCmdReadPage})) return PageReadResult::WriteFailed;
    if (!WriteBytes(link, handle,
                    {static_cast<uint8_t>(pageNumber), static_cast<uint8_t>(pageNumber >> 8)})) {
        return PageReadResult::WriteFailed;
    }
    if (!Ready(link, handle, kReadPagePolls)) return PageReadResult::TimedOut;
    if (ErrorPending(link, handle)) {
        // The error stops this step; a failed reset shows its own message.
        (void)FetchProgrammerError(link, handle);
        return PageReadResult::ProgrammerError;
    }
    uint8_t crc[2] = {};
    PageBytes received{};
    uint32_t gotCrc = 0, gotPage = 0;
    if (link.bridge.BridgeRead(handle, crc, 2, gotCrc) != kBridgeSuccess ||
        link.bridge.BridgeRead(handle, received.data(), kPageBytes, gotPage) != kBridgeSuccess) {
        return PageReadResult::ReadFailed;
    }
    // A reply cut short is never checked: a CRC that happened to match the bytes
    // that came would put a page with missing bytes into the read.
    if (gotCrc != 2 || gotPage != kPageBytes ||
        CalcCrc16(received.data(), kPageBytes) != static_cast<uint16_t>(crc[0] | crc[1] << 8)) {
        link.ShowError("CRC code check error!");
        return PageReadResult::CrcMismatch;
    }
    page = received;
    return PageReadResult::Read;
}

}  // namespace plink
