#include "link/link_control.h"

#include "base/operator.h"
#include "link/commands.h"
#include "link/programmer_errors.h"

namespace plink {

void Link::ShowError(const std::string& text) {
    state.LastProblem = text;
    op.MessageBox(base::ErrorBox(text));
}
void Link::ShowWarning(const std::string& text) {
    state.LastProblem = text;
    op.MessageBox(base::WarningBox(text));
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

int HoldInReset(Bridge& bridge, BridgeHandle handle) {
    return bridge.BridgeSetFlowControl(handle, kHoldInReset);
}

int ReleaseLines(Bridge& bridge, BridgeHandle handle) {
    return bridge.BridgeSetFlowControl(handle, kLinesReleased);
}

std::optional<uint8_t> ReadPendingError(Bridge& bridge, BridgeHandle handle) {
    bridge.BridgeFlushBuffers(handle, true, true);
    bridge.BridgeSetFlowControl(handle, kErrorCodeRequest);
    uint8_t code = 0;
    uint32_t got = 0;
    // A read that brings no byte is as good as a failed one.
    if (bridge.BridgeRead(handle, &code, 1, got) != kBridgeSuccess || got != 1) return std::nullopt;
    return code;
}

std::string LinkState::NameOf(BridgeHandle handle) const {
    const auto it = programmerNames.find(handle.id);
    return it == programmerNames.end() ? "The programmer" : it->second;
}

bool ResetProgrammer(Link& link, BridgeHandle handle, bool takeLink) {
    const bool held = HoldInReset(link.bridge, handle) == kBridgeSuccess;
    if (held) link.clock.Sleep(kResetPulse);
    const bool released = held && ReleaseLines(link.bridge, handle) == kBridgeSuccess;
    return FinishReset(link, handle, held, released, takeLink);
}

bool FinishReset(Link& link, BridgeHandle handle, bool held, bool released, bool takeLink) {
    // The message says which programmer and what went wrong: a refused line is
    // a programmer gone (or closed), not one that will not come out of reset.
    const char* what = nullptr;
    if (!held) {
        what = "did not take its reset line (pulled out?)";
    } else if (!released) {
        what = "did not take its reset line (pulled out?)";
    } else if (!WaitModemStatus(link, handle, kBusyBit, kResetPolls)) {
        what = "stayed busy after its reset";
    } else if (takeLink && !WriteLinkMode(link, handle, kLinkTake)) {
        what = "took no command after its reset";
    }
    if (what) {
        link.ShowError("Can not reset the programmer!\n" + link.state.NameOf(handle) + " " + what +
                       ".");
        return false;
    }
    link.state.TargetConnected = false;
    return true;
}

bool FetchProgrammerError(Link& link, BridgeHandle handle, std::optional<uint8_t>* codeOut) {
    const std::optional<uint8_t> code = ReadPendingError(link.bridge, handle);
    if (codeOut) *codeOut = code;
    link.ShowError(code ? TextsOf(*code).message : "Unknown error!");
    return ResetProgrammer(link, handle, false);
}

namespace {

// Error check and status byte after a ready wait, as ConnectTarget does them.
bool CheckAnswer(Link& link, BridgeHandle handle) {
    if (ErrorPending(link, handle)) {
        // The error stops this step; a failed reset shows its own message.
        (void)FetchProgrammerError(link, handle);
        return false;
    }
    uint8_t status = 0;
    switch (ReadStatusByte(link, handle, status)) {
        case StatusResult::Accepted:
            return true;
        case StatusResult::ReadFailed:
            return false;
        case StatusResult::Refused:
            link.ShowError("Unknown error!");
            return false;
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

std::optional<InfoRecord> ReadProgrammerInfo(Link& link, BridgeHandle& handle) {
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
            InfoRecord info;
            info.bytes = record;
            return info;
        }
    }
    link.bridge.BridgeClose(handle);
    handle = kNoHandle;
    return std::nullopt;
}

bool ReadSharedProgrammerInfo(Link& link, BridgeHandle& handle) {
    const std::optional<InfoRecord> record = ReadProgrammerInfo(link, handle);
    if (record) link.state.ProgrammerInfo = *record;
    return record.has_value();
}

}  // namespace plink
