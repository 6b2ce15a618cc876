#include "link/link_control.h"

#include "base/operator.h"
#include "link/commands.h"

namespace plink {

void Link::ShowError(const std::string& text) { op.MessageBox(base::ErrorBox(text)); }
void Link::ShowWarning(const std::string& text) { op.MessageBox(base::WarningBox(text)); }

const char* ErrorCodeMessage(int code) {
    switch (code) {
        case 0x12: return "Verify error of communication between PC and the programmer!";
        case 0x13: return "Program the target with verify error!";
        case 0x22: return "Can not erase the on-board external flash!";
        case 0x23: return "Can not write to the on-board external flash!";
        case 0x32: return "No target is connected!";
        case 0x33: return "Target is not powered!";
        case 0x34: return "Detected power is not match to the setting value!";
        case 0x35: return "Can not set the new baud rate to the target!";
        case 0x40: return "ID code is not match!";
        case 0x50: return "Can not erase the target!";
        case 0x60: return "Program to the target end with error!";
        case 0x70: return "No target is connected!";
        case 0x80: return "Target power is short cut!";
        default: return "Unknown error!";
    }
}

bool WaitModemStatus(Link& link, BridgeHandle handle, uint8_t mask, int tries) {
    for (int i = 0; i < tries; ++i) {
        uint8_t status = 0;
        link.bridge.BridgeGetModemStatus(handle, status);
        if ((status & mask) == 0) return true;
        // No pause after the last poll: no read follows that it could wait for,
        // and an error check (2 polls) after every page would pay for it.
        if (i + 1 < tries) link.Pause();
    }
    return false;
}

bool ResetProgrammer(Link& link, BridgeHandle handle, bool takeLink) {
    FlowControl reset;
    reset.mode[2] = 1;
    bool ok = link.bridge.BridgeSetFlowControl(handle, reset) == kBridgeSuccess;
    if (ok) {
        link.clock.Sleep(kResetPulse);
        ok = link.bridge.BridgeSetFlowControl(handle, FlowControl{}) == kBridgeSuccess;
    }
    if (ok) ok = WaitModemStatus(link, handle, kBusyBit, kResetPolls);
    if (ok && takeLink) ok = WriteLinkMode(link, handle, kLinkTake);
    if (!ok) {
        link.ShowError("Can not reset the programmer!");
        return false;
    }
    link.state.TargetConnected = false;
    return true;
}

bool FetchProgrammerError(Link& link, BridgeHandle handle) {
    link.bridge.BridgeFlushBuffers(handle, true, true);
    FlowControl request;
    request.mode[1] = 1;
    link.bridge.BridgeSetFlowControl(handle, request);
    uint8_t code = 0;
    uint32_t got = 0;
    const int result = link.bridge.BridgeRead(handle, &code, 1, got);
    // A read that brings no byte is as good as a failed one.
    link.ShowError(result == kBridgeSuccess && got == 1 ? ErrorCodeMessage(code) : "Unknown error!");
    return ResetProgrammer(link, handle, false);
}

namespace {

// Error check and status byte after a ready wait, as ConnectTarget does them.
bool CheckAnswer(Link& link, BridgeHandle handle) {
    if (ErrorPending(link, handle)) {
        FetchProgrammerError(link, handle);
        return false;
    }
    uint8_t status = 0;
    switch (ReadStatusByte(link, handle, status)) {
        case StatusResult::Accepted: return true;
        case StatusResult::ReadFailed: return false;
        case StatusResult::Refused: link.ShowError("Unknown error!"); return false;
    }
    return false;
}

bool NoProductSelected(const std::string& product) {
    std::string trimmed = product;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    return trimmed == "Not select";
}

}  // namespace

bool ConnectTarget(Link& link, BridgeHandle handle) {
    if (NoProductSelected(link.state.SelectedProduct)) {
        link.ShowWarning("No product is selected.");
        return false;
    }
    link.bridge.BridgeFlushBuffers(handle, true, true);
    const uint8_t connect[] = {kCmdLink, kLinkTake, kCmdConnect,
                               static_cast<uint8_t>(link.state.ProductTypeCode),
                               link.state.PowerSetting};
    for (uint8_t byte : connect) {
        if (!WriteBytes(link, handle, &byte, 1)) return false;
    }
    if (!Ready(link, handle, kConnectPolls)) return false;
    if (!CheckAnswer(link, handle)) return false;

    if (!WriteBytes(link, handle, {kCmdIdCheck})) return false;
    if (!WriteBytes(link, handle, link.state.IdCode.data(), 7)) return false;
    if (!Ready(link, handle, kIdCheckPolls)) return false;
    if (!CheckAnswer(link, handle)) return false;

    link.state.TargetConnected = true;
    return true;
}

bool ReadProgrammerInfo(Link& link, BridgeHandle& handle) {
    link.bridge.BridgeFlushBuffers(handle, true, true);
    if (WriteBytes(link, handle, {kCmdInfo}) &&
        WaitModemStatus(link, handle, kBusyBit, kInfoPolls)) {
        std::array<uint8_t, InfoRecord::kSize> record{};
        uint32_t got = 0;
        // A short record would leave another programmer's fields in the shared
        // copy and show them on this line, so only a whole record counts.
        if (link.bridge.BridgeRead(handle, record.data(), InfoRecord::kSize, got) ==
                kBridgeSuccess &&
            got == InfoRecord::kSize) {
            link.state.ProgrammerInfo.bytes = record;
            return true;
        }
    }
    link.bridge.BridgeClose(handle);
    handle = kNoHandle;
    return false;
}

}  // namespace plink
