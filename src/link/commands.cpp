/*
 * Builds the programmer's commands from a few steps: write bytes, wait for ready, look for a
 * pending error, read a status byte. SendSettingsBlock runs them all in one blocking exchange.
 * Erasing is split instead: SendEraseCommand only writes, and each PollEraseAnswer takes one look
 * for the answer.
 */
#include "link/commands.h"

#include <vector>

#include "link/crc16.h"

namespace plink {

bool WriteBytes(Link& link, BridgeHandle handle, const uint8_t* bytes, uint32_t count) {
    uint32_t written = 0;
    return link.bridge.BridgeWrite(handle, bytes, count, written) == kBridgeSuccess &&
           written == count;
}

bool WriteBytes(Link& link, BridgeHandle handle, std::initializer_list<uint8_t> bytes) {
    return WriteBytes(link, handle, bytes.begin(), static_cast<uint32_t>(bytes.size()));
}

bool WriteLinkMode(Link& link, BridgeHandle handle, uint8_t mode) {
    return WriteBytes(link, handle, {kCmdLink, mode});
}

bool Ready(Link& link, BridgeHandle handle, int polls) {
    if (WaitModemStatus(link, handle, kBusyBit, polls)) return true;
    link.ShowError("Time out error!");
    return false;
}

bool ErrorPending(Link& link, BridgeHandle handle) {
    // The same wait as in Ready, but here true means trouble and running out of polls is the good
    // case.
    return WaitModemStatus(link, handle, kErrorBit, kErrorCheckPolls);
}

StatusResult ReadStatusByte(Link& link, BridgeHandle handle, uint8_t& status) {
    uint32_t got = 0;
    // Preset so that a read that stores nothing does not leave 0, which would mean accepted.
    status = 0xFF;
    if (link.bridge.BridgeRead(handle, &status, 1, got) != kBridgeSuccess || got != 1) {
        return StatusResult::ReadFailed;
    }
    return status == 0 ? StatusResult::Accepted : StatusResult::Refused;
}

bool SendSettingsBlock(Link& link, BridgeHandle handle, uint8_t command) {
    // Empties both directions, so that a byte left from an earlier exchange is not taken for this
    // command's status.
    link.bridge.BridgeFlushBuffers(handle, true, true);
    if (!WriteBytes(link, handle, {command})) return false;
    if (!Ready(link, handle, kStoreFirstPolls)) return false;
    if (ErrorPending(link, handle)) {
        // The error stops this step; a failed reset shows its own message.
        (void)FetchProgrammerError(link, handle);
        return false;
    }
    uint8_t status = 0;
    switch (ReadStatusByte(link, handle, status)) {
        case StatusResult::Accepted:
            break;
        case StatusResult::ReadFailed:
            return false;
        case StatusResult::Refused:
            link.ShowError("Unknown error!");
            return false;
    }

    const uint8_t* settings = link.state.ProgrammerInfo.bytes.data();
    const uint16_t crc = CalcCrc16(settings, InfoRecord::kSettingsSize);
    // Low byte first: a CRC of 0x2189 goes out as 0x89, 0x21.
    if (!WriteBytes(link, handle, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)})) {
        return false;
    }
    if (!WriteBytes(link, handle, settings, InfoRecord::kSettingsSize)) return false;
    if (!Ready(link, handle, kStoreBlockPolls)) return false;
    // This round reads the status before the error check, and reports a refusal only after it, so
    // a pending error code is fetched in place of the general "Unknown error!". A failed read ends
    // the step before that check.
    const StatusResult final = ReadStatusByte(link, handle, status);
    if (final == StatusResult::ReadFailed) return false;
    if (ErrorPending(link, handle)) {
        // The error stops this step; a failed reset shows its own message.
        (void)FetchProgrammerError(link, handle);
        return false;
    }
    if (final == StatusResult::Refused) {
        link.ShowError("Unknown error!");
        return false;
    }
    return true;
}

bool SendProgramCommand(Link& link, BridgeHandle handle) {
    return WriteBytes(link, handle, {kCmdProgram});
}

bool SendEraseCommand(Link& link, BridgeHandle handle, uint16_t page) {
    if (!WriteBytes(link, handle, {kCmdErase})) return false;
    // Page 0x0FC0 goes out as 0xC0, 0x0F.
    const auto number = PageNumberBytes(page);
    return WriteBytes(link, handle, number.data(), static_cast<uint32_t>(number.size()));
}

EraseAnswer PollEraseAnswer(Link& link, BridgeHandle handle, uint8_t& status) {
    status = 0;
    // Not being ready is normal while a block is erased, so this does not use Ready, which would
    // show "Time out error!" on such a tick.
    if (!WaitModemStatus(link, handle, kBusyBit, kEraseReadyPolls)) return EraseAnswer::Busy;
    if (ErrorPending(link, handle)) return EraseAnswer::ErrorPending;
    switch (ReadStatusByte(link, handle, status)) {
        case StatusResult::Accepted:
            return EraseAnswer::Erased;
        case StatusResult::ReadFailed:
            return EraseAnswer::ReadFailed;
        case StatusResult::Refused:
            break;
    }
    return EraseAnswer::Refused;
}

}  // namespace plink
