/*
 * Runs the basic exchanges with a programmer over an open bridge handle: waiting for a status line
 * to go low, reset, error fetch, connect and the information read. Most follow one pattern: write
 * a command, poll until the busy bit is low, look for a pending error, then read a status byte or
 * a record. Messages shown through Link also land in LinkState::LastProblem. A successful reset
 * clears TargetConnected and a completed connect sets it, so an error fetch, which ends in a
 * reset, also takes the target off the record.
 */
#include "link/link_control.h"

#include <cstdio>

#include "base/operator.h"
#include "link/commands.h"
#include "link/numbered_transport.h"
#include "link/programmer_errors.h"

namespace plink {

// The text is stored before the box goes up, so the state already holds the reason while the
// operator reads it. The next message overwrites it.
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
        // Set to 0 anew for each poll, and the bridge result is not looked at: a read that fails
        // without writing a status leaves every bit low and ends the wait with true.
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

// The flush comes first so that the byte read is the answer to this request and not a leftover.
// The request lines stay set on return; in FetchProgrammerError the reset that follows drives them
// again and releases them.
std::optional<uint8_t> ReadPendingError(Bridge& bridge, BridgeHandle handle) {
    bridge.BridgeFlushBuffers(handle, true, true);
    bridge.BridgeSetFlowControl(handle, kErrorCodeRequest);
    uint8_t code = 0;
    uint32_t got = 0;
    // A read that brings no byte is as good as a failed one.
    if (bridge.BridgeRead(handle, &code, 1, got) != kBridgeSuccess || got != 1) return std::nullopt;
    return code;
}

// A stored name wins. Only a handle without one costs the USB string reads of DeviceName, and a
// handle in neither map still gets words that fit a sentence.
std::string Link::NameOf(BridgeHandle handle) {
    const auto it = state.programmerNames.find(handle.id);
    if (it != state.programmerNames.end()) return it->second;
    const auto device = state.unnamedDevices.find(handle.id);
    if (device != state.unnamedDevices.end()) return DeviceName(bridge, device->second);
    return "The programmer";
}

std::string DeviceName(Bridge& bridge, uint32_t device) {
    char number[16];
    std::snprintf(number, sizeof number, "No.%02d", LineNumberOf(bridge.transport(), device));
    const std::string name = number;
    std::string serial, port;
    if (bridge.BridgeGetProductString(device, serial, kSerialNumber) != kBridgeSuccess)
        serial.clear();
    if (bridge.BridgeGetProductString(device, port, kPortPath) != kBridgeSuccess) port.clear();
    std::string where;
    if (!serial.empty()) where = "USB serial number " + serial;
    // With both known this gives "USB serial number VB000004, port 1-1.4"; without a serial number
    // the comma is dropped and "port 1-1.4" stands alone.
    if (!port.empty()) where += (where.empty() ? "" : ", ") + ("port " + port);
    return where.empty() ? name : name + " (" + where + ")";
}

namespace {
// After the reset lines: whether they were taken, then the busy wait and the
// link taken, as the one reset does them.
ResetFailure AfterResetLines(Link& link, BridgeHandle handle, bool held, bool released,
                             bool takeLink) {
    // Must come before the busy wait: WaitModemStatus takes a failed status read for "not busy",
    // so a programmer that was pulled out would otherwise pass as reset.
    if (!held || !released) return ResetFailure::LinesRefused;
    if (!WaitModemStatus(link, handle, kBusyBit, kResetPolls)) return ResetFailure::StayedBusy;
    if (takeLink && !WriteLinkMode(link, handle, kLinkTake)) return ResetFailure::NoCommand;
    link.state.TargetConnected = false;
    return ResetFailure::None;
}
}  // namespace

ResetFailure TryResetProgrammer(Link& link, BridgeHandle handle, bool takeLink) {
    const bool held = HoldInReset(link.bridge, handle) == kBridgeSuccess;
    if (held) link.clock.Sleep(kResetPulse);
    // When the hold was refused, both the pulse and the release are skipped, and AfterResetLines
    // answers LinesRefused at once.
    const bool released = held && ReleaseLines(link.bridge, handle) == kBridgeSuccess;
    return AfterResetLines(link, handle, held, released, takeLink);
}

std::string ResetFailureText(Link& link, BridgeHandle handle, ResetFailure failure) {
    // Which programmer and what went wrong: a refused line is a programmer gone
    // (or closed), not one that will not come out of reset.
    const char* what = "";
    switch (failure) {
        case ResetFailure::LinesRefused:
            what = "did not take its reset line (pulled out?)";
            break;
        case ResetFailure::StayedBusy:
            what = "stayed busy after its reset";
            break;
        case ResetFailure::NoCommand:
            what = "took no command after its reset";
            break;
        case ResetFailure::None:
            break;
    }
    return "Can not reset the programmer!\n" + link.NameOf(handle) + " " + what + ".";
}

bool ResetProgrammer(Link& link, BridgeHandle handle, bool takeLink) {
    const ResetFailure failure = TryResetProgrammer(link, handle, takeLink);
    if (failure == ResetFailure::None) return true;
    link.ShowError(ResetFailureText(link, handle, failure));
    return false;
}

bool FinishReset(Link& link, BridgeHandle handle, bool held, bool released, bool takeLink) {
    // The pulse and the release have already been done by the caller, so only the checks of
    // AfterResetLines are left. With `held` false the value of `released` does not matter.
    const ResetFailure failure = AfterResetLines(link, handle, held, released, takeLink);
    if (failure == ResetFailure::None) return true;
    link.ShowError(ResetFailureText(link, handle, failure));
    return false;
}

// The code is read before the reset and handed out before the message is shown. The return value
// tells only how the reset went: a caller that must know whether a code came looks at `codeOut`,
// which is empty when none did.
bool FetchProgrammerError(Link& link, BridgeHandle handle, std::optional<uint8_t>* codeOut) {
    const std::optional<uint8_t> code = ReadPendingError(link.bridge, handle);
    if (codeOut) *codeOut = code;
    link.ShowError(code ? TextsOf(*code).message : "Unknown error!");
    return ResetProgrammer(link, handle, false);
}

namespace {

// Error check and status byte after a ready wait, as ConnectTarget does them.
bool CheckAnswer(Link& link, BridgeHandle handle) {
    // Looked at before the status byte, because a pending error is fetched in its own way and ends
    // in a reset; the step has failed even if that reset goes well.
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

// The product name is blank padded to 12, so the 10 characters of "Not select" arrive with two
// blanks behind them; only trailing blanks are cut before the comparison.
bool NoProductSelected(const std::string& product) {
    std::string trimmed = product;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    return trimmed == "Not select";
}

}  // namespace

// Works in two rounds, the connect and then the ID check, each closed by a ready wait and
// CheckAnswer. The first failure stops it, and TargetConnected is set only after both rounds were
// accepted.
bool ConnectTarget(Link& link, BridgeHandle handle) {
    if (NoProductSelected(link.state.SelectedProduct)) {
        link.ShowWarning("No product is selected.");
        return false;
    }
    link.bridge.BridgeFlushBuffers(handle, true, true);
    const uint8_t connect[] = {kCmdLink, kLinkTake, kCmdConnect,
                               static_cast<uint8_t>(link.state.ProductTypeCode),
                               link.state.PowerSetting};
    // One write for each byte, in this order, ending at the first that fails. With the default
    // state the last two bytes are 0x30 (the character '0', not the value 0) and 0x00.
    for (uint8_t byte : connect) {
        if (!WriteBytes(link, handle, &byte, 1)) return false;
    }
    if (!Ready(link, handle, kConnectPolls)) return false;
    if (!CheckAnswer(link, handle)) return false;

    if (!WriteBytes(link, handle, {kCmdIdCheck})) return false;
    // The count 7 is the size of LinkState::IdCode and has to change with it.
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
    // Every failure ends here: the command not written, still busy after 20 polls, a failed or a
    // short read. A programmer pulled out can pass the wait, as its failed status read counts as
    // not busy, and is then caught by the read. Only the caller's own variable is set to
    // kNoHandle; other copies of the handle keep the closed one.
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
