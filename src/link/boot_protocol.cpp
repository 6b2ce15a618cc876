/*
 * Builds the frames for a boot loader behind a serial bridge, opens the port for them and judges
 * the replies. OpenBootProgrammer yields the handle that WriteBootFrame and ReadBootReply need;
 * the Check functions turn the read's outcome and the reply's bytes into a BootCheck, which
 * BootCheckMessage words. Nothing is kept between calls, so the order of frames is up to the
 * caller.
 */
#include "link/boot_protocol.h"

#include <string>

namespace plink {

// Twelve bytes: the command, three of address with the low byte first, the length 7, then the id.
BootFrame IdCheckFrame(const std::array<uint8_t, 7>& id) {
    BootFrame frame{kBootIdCheck, static_cast<uint8_t>(kBootIdAddress),
                    static_cast<uint8_t>(kBootIdAddress >> 8),
                    static_cast<uint8_t>(kBootIdAddress >> 16), static_cast<uint8_t>(id.size())};
    frame.insert(frame.end(), id.begin(), id.end());
    return frame;
}

// The address's low byte is not sent: 0x012345 goes as 0x23, 0x01, the same as 0x012300.
BootFrame BlockEraseFrame(uint32_t address) {
    return {kBootBlockErase, static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address >> 16), kBootEraseConfirm};
}

// `data` must point to kBootPageBytes readable bytes. Page 0x0123 goes as 0x23, 0x01.
BootFrame PageProgramFrame(uint16_t pageNumber, const uint8_t* data) {
    BootFrame frame{kBootPageProgram, static_cast<uint8_t>(pageNumber),
                    static_cast<uint8_t>(pageNumber >> 8)};
    frame.insert(frame.end(), data, data + kBootPageBytes);
    return frame;
}

// On Ready the port is open and the caller must close it; on the other results `handle` is
// kNoHandle and a port opened here is closed again.
BootEntry OpenBootProgrammer(Bridge& bridge, BridgeHandle& handle) {
    handle = kNoHandle;
    uint32_t count = 0;
    if (bridge.BridgeGetNumDevices(count) != kBridgeSuccess) count = 0;
    if (count == 0) return BootEntry::NoDevice;
    if (count > 1) return BootEntry::MoreThanOne;

    std::string identity;
    // The three strings are joined with nothing between them and compared before the port is
    // opened, so another maker's device is not opened.
    for (uint32_t selector : {kVendorId, kProductId, kDescription}) {
        std::string text;
        if (bridge.BridgeGetProductString(0, text, selector) != kBridgeSuccess)
            return BootEntry::NotProgrammer;
        identity += text;
    }
    if (identity != kProgrammerIdentity) return BootEntry::NotProgrammer;

    if (bridge.BridgeOpen(0, handle) != kBridgeSuccess) {
        handle = kNoHandle;
        return BootEntry::OpenFailed;
    }
    bridge.BridgeSetTimeouts(500, 500);
    if (bridge.BridgeSetBaudRate(handle, kBootBaudRate) != kBridgeSuccess ||
        bridge.BridgeSetLineControl(handle, kLineControl8N1) != kBridgeSuccess) {
        bridge.BridgeClose(handle);
        handle = kNoHandle;
        return BootEntry::SetupFailed;
    }
    // The busy bit must be set in each read; one clear read refuses. `status` starts at 0 each
    // time, so a read that leaves it unfilled counts as clear.
    for (int i = 0; i < kJumperReads; ++i) {
        uint8_t status = 0;
        bridge.BridgeGetModemStatus(handle, status);
        if ((status & kBusyBit) == 0) {
            bridge.BridgeClose(handle);
            handle = kNoHandle;
            return BootEntry::JumpersNotFitted;
        }
    }
    return BootEntry::Ready;
}

// Gives nullptr for the results without a case, Ready among them, so test it before use.
const char* BootEntryMessage(BootEntry entry) {
    switch (entry) {
        case BootEntry::NoDevice:
            return "No programmer connected!";
        case BootEntry::MoreThanOne:
            return "More than 1 programmers are detected!";
        case BootEntry::JumpersNotFitted:
            return "Error!\nOn-board jumpers may not connect!";
        default:
            return nullptr;
    }
}

void WriteBootFrame(Bridge& bridge, BridgeHandle handle, const BootFrame& frame) {
    uint32_t written = 0;
    bridge.BridgeWrite(handle, frame.data(), static_cast<uint32_t>(frame.size()), written);
}

// `reply` needs room for `count` bytes. A short read may fill part of it, so the Check functions
// look at the bytes only after Complete.
ReplyRead ReadBootReply(Bridge& bridge, BridgeHandle handle, uint8_t* reply, uint32_t count) {
    uint32_t got = 0;
    if (bridge.BridgeRead(handle, reply, count, got) != kBridgeSuccess) return ReplyRead::Failed;
    return got == count ? ReplyRead::Complete : ReplyRead::Short;
}

// Needs three bytes: the command echoed, then two of status.
BootCheck CheckConnectReply(ReplyRead read, const uint8_t* reply) {
    if (read != ReplyRead::Complete || reply[0] != kBootBaudCommand)
        return BootCheck::CanNotConnect;
    if (!BootStatus{reply[1], reply[2]}.IdAccepted()) return BootCheck::IdNotMatch;
    return BootCheck::Ok;
}

// Ready is tested before the failure bit, so a block still busy gives TimeOut and not EraseError.
BootCheck CheckEraseReply(ReplyRead read, const uint8_t* reply) {
    if (read != ReplyRead::Complete) return BootCheck::CanNotConnect;
    const BootStatus status{reply[0], reply[1]};
    if (!status.Ready()) return BootCheck::TimeOut;
    if (status.EraseFailed()) return BootCheck::EraseError;
    return BootCheck::Ok;
}

// Same order as for an erase, but an incomplete read gives UnknownError here, not CanNotConnect.
BootCheck CheckPageReply(ReplyRead read, const uint8_t* reply) {
    if (read != ReplyRead::Complete) return BootCheck::UnknownError;
    const BootStatus status{reply[0], reply[1]};
    if (!status.Ready()) return BootCheck::TimeOut;
    if (status.ProgramFailed()) return BootCheck::ProgramError;
    return BootCheck::Ok;
}

std::string BootCheckMessage(BootCheck check, int block) {
    switch (check) {
        case BootCheck::Ok:
            return {};
        case BootCheck::CanNotConnect:
            return "Can not connect!";
        case BootCheck::IdNotMatch:
            return "ID code not match!";
        case BootCheck::TimeOut:
            return "Time out!";
        case BootCheck::EraseError:
            return "Block " + std::to_string(block) + " erase error!";
        case BootCheck::UnknownError:
            return "Unknown error!";
        case BootCheck::ProgramError:
            return "Program error!";
    }
    return "Unknown error!";
}

}  // namespace plink
