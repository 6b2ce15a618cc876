/*
 * Sends the load header and the page packets, each led by a CRC word, low byte first, over the
 * bytes that follow it. SendLoadHeader also waits for the programmer's answer and sorts it into a
 * HeaderAnswer; SendPagePacket stops once the bytes are out, so waiting and checking after a page
 * is the caller's part.
 */
#include "link/load_transfer.h"

#include <algorithm>

#include "link/crc16.h"

namespace plink {

HeaderAnswer SendLoadHeader(Link& link, BridgeHandle handle,
                            const std::array<uint8_t, InfoRecord::kLoadHeaderSize>& header) {
    const uint16_t crc = CalcCrc16(header.data(), header.size());
    // A CRC of 0x1234 goes out as 0x34, 0x12. The first step that fails skips the rest.
    if (!WriteBytes(link, handle, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}) ||
        !WriteBytes(link, handle, header.data(), static_cast<uint32_t>(header.size())) ||
        !WaitModemStatus(link, handle, kBusyBit, kLoadHeaderPolls)) {
        return HeaderAnswer::NoAnswer;
    }
    if (ErrorPending(link, handle)) return HeaderAnswer::ErrorPending;
    uint8_t status = 0;
    switch (ReadStatusByte(link, handle, status)) {
        case StatusResult::Accepted:
            return HeaderAnswer::Accepted;
        case StatusResult::ReadFailed:
            return HeaderAnswer::ReadFailed;
        case StatusResult::Refused:
            break;
    }
    return HeaderAnswer::Refused;
}

bool SendPagePacket(Link& link, BridgeHandle handle, PagePacket& packet,
                    const std::array<uint8_t, kPageNumberSize + kPageBytes>& page) {
    // The page is copied first because the CRC is taken over the packet's own bytes behind the CRC
    // word. Everything is overwritten, so one packet buffer can serve page after page.
    std::copy(page.begin(), page.end(), packet.begin() + kCrcWordSize);
    const uint16_t crc = CalcCrc16(packet.data() + kCrcWordSize, packet.size() - kCrcWordSize);
    packet[0] = static_cast<uint8_t>(crc);
    packet[1] = static_cast<uint8_t>(crc >> 8);
    return WriteBytes(link, handle, packet.data(), static_cast<uint32_t>(packet.size()));
}

}  // namespace plink
