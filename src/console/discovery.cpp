/*
 * Brings bridge devices to the state where their information record has been read, and turns such
 * a record into list texts. OpenAndConfigure and Identify are the two halves of one opening, with
 * the reset between them; each returns the name of the step that failed, or nullptr.
 * OpenProgrammer runs the halves for one device and stores the record in the shared link state,
 * while OpenProgrammers runs them in passes over many devices and keeps each record in its own
 * result. The text functions work from their arguments alone.
 */
#include "console/discovery.h"

#include <cstdio>
#include <optional>
#include <string>

#include "link/commands.h"

namespace console {

namespace {

// BridgeOpen and the configuration; the step that failed, the handle then
// closed, or nullptr.
const char* OpenAndConfigure(plink::Link& link, uint32_t index, plink::BridgeHandle& handle,
                             int& opened) {
    auto& bridge = link.bridge;
    opened = bridge.BridgeOpen(index, handle);
    if (opened != plink::kBridgeSuccess) {
        handle = plink::kNoHandle;
        return "open";
    }
    // Until it has a line, messages name it by its line, serial number and port.
    link.state.unnamedDevices[handle.id] = index;
    bridge.BridgeSetTimeouts(kTimeoutMs, kTimeoutMs);
    const char* step = nullptr;
    // Line control is tried only once the baud rate was accepted, so the name returned is that of
    // the first refusal.
    if (bridge.BridgeSetBaudRate(handle, kBaudRate) != plink::kBridgeSuccess)
        step = "baud rate";
    else if (bridge.BridgeSetLineControl(handle, plink::kLineControl8N1) != plink::kBridgeSuccess)
        step = "line control";
    // The caller gets only a step name, so a device that opened but refused its settings has to be
    // closed here.
    if (step) {
        bridge.BridgeClose(handle);
        handle = plink::kNoHandle;
    }
    return step;
}

// After its reset: released, then its record read ('I'); the step that failed
// (the handle then closed) or nullptr.
const char* Identify(plink::Link& link, plink::BridgeHandle& handle, bool reset,
                     plink::InfoRecord& info) {
    // The caller does the reset and passes its outcome, because a single device and a group are
    // reset in different ways.
    if (!reset) {
        link.bridge.BridgeClose(handle);
        handle = plink::kNoHandle;
        return "reset";
    }
    // Not checked: every operation starts with a reset of its own.
    (void)plink::WriteLinkMode(link, handle, plink::kLinkRelease);
    const std::optional<plink::InfoRecord> record = plink::ReadProgrammerInfo(link, handle);
    if (!record) return "information read";
    info = *record;
    return nullptr;
}

}  // namespace

bool OpenProgrammer(plink::Link& link, uint32_t index, plink::BridgeHandle& handle, int* openResult,
                    std::string* failedStep) {
    int opened = plink::kBridgeSuccess;
    const char* step = OpenAndConfigure(link, index, handle, opened);
    // Stored on success and on failure alike, whereas failedStep is written only when a step
    // failed and otherwise keeps the caller's value.
    if (openResult) *openResult = opened;
    if (!step) {
        // Read into a local first, so a failed opening leaves the shared ProgrammerInfo as it was.
        plink::InfoRecord info;
        step = Identify(link, handle, plink::ResetProgrammer(link, handle, false), info);
        if (!step) link.state.ProgrammerInfo = info;
    }
    if (step && failedStep) *failedStep = step;
    return step == nullptr;
}

std::vector<OpenedProgrammer> OpenProgrammers(plink::Link& link, uint32_t count) {
    std::vector<OpenedProgrammer> devices(count);
    std::vector<bool> held(count, false);
    bool anyHeld = false;
    for (uint32_t i = 0; i < count; ++i) {
        OpenedProgrammer& d = devices[i];
        if (const char* step = OpenAndConfigure(link, i, d.handle, d.openResult)) {
            d.failedStep = step;
            continue;
        }
        // A refused hold does not end the device here: FinishReset is given the flag below, and
        // its result decides.
        held[i] = plink::HoldInReset(link.bridge, d.handle) == plink::kBridgeSuccess;
        anyHeld = anyHeld || held[i];
    }
    // One pulse for all: each is held at least as long as a reset of its own,
    // and all of them boot at once.
    if (anyHeld) link.clock.Sleep(plink::kResetPulse);
    std::vector<bool> released(count, false);
    // Releasing has a pass of its own because FinishReset follows per device; in a joint loop the
    // later devices would stay in reset while the earlier ones are finished.
    for (uint32_t i = 0; i < count; ++i) {
        if (held[i])
            released[i] =
                plink::ReleaseLines(link.bridge, devices[i].handle) == plink::kBridgeSuccess;
    }
    for (uint32_t i = 0; i < count; ++i) {
        OpenedProgrammer& d = devices[i];
        // Devices that failed to open or configure have no handle any more and keep the step
        // already named.
        if (!d.Answered()) continue;
        const bool reset = plink::FinishReset(link, d.handle, held[i], released[i], false);
        if (const char* step = Identify(link, d.handle, reset, d.info)) d.failedStep = step;
    }
    return devices;
}

std::vector<ui::Column> MainListColumns() {
    return {{"SN", ui::Align::Right, 40},
            {"Target MCU", ui::Align::Left, 111},
            {"File Name", ui::Align::Left, 192},
            {"Modify Time", ui::Align::Centre, 130},
            {"File Size", ui::Align::Right, 78}};
}

std::string FileSizeText(uint32_t size) {
    char digits[16];
    // Padded to at least eight digits; a uint32_t has ten at most, so the buffer suffices. Only
    // the last eight are kept: 4294967295 becomes "94,967,295".
    std::snprintf(digits, sizeof digits, "%08u", size);
    std::string last8(digits);
    last8 = last8.substr(last8.size() - 8);
    std::string grouped = last8.substr(0, 2) + "," + last8.substr(2, 3) + "," + last8.substr(5, 3);
    // Leading zeros and commas go together: 1234 is grouped as "00,001,234", and the first other
    // character is at position 5, giving "1,234". Zero has no such character and gives an empty
    // text.
    size_t first = grouped.find_first_not_of("0,");
    if (first == std::string::npos) return "";
    return grouped.substr(first, 10);
}

std::array<std::string, 4> LineTexts(const plink::InfoRecord& record) {
    const std::array<std::string, 4> unknown = {"      ??????", "      ??????", "??????",
                                                "??????  "};
    if (record.TypeCode() == 0xFF) return unknown;
    const std::string text = record.ProductText();
    std::array<std::string, 4> columns;
    columns[0] = text.substr(0, 12);
    // Only the first byte of the size field is tested; the target name is still shown, and the
    // three file columns become unknown.
    if (record.bytes[plink::InfoRecord::kFileSize] == 0xFF) {
        columns[1] = unknown[1];
        columns[2] = unknown[2];
        columns[3] = unknown[3];
        return columns;
    }
    // The length test comes first because substr throws when its start lies beyond the end of the
    // text.
    columns[1] = text.size() > 12 ? text.substr(12, 16) : "";
    const std::string t = record.ModifyTime();
    // Cut into pairs of characters, so "240131093005" becomes "24-01-31,09:30:05". A text shorter
    // than ten characters would make the last substr throw.
    columns[2] = t.substr(0, 2) + "-" + t.substr(2, 2) + "-" + t.substr(4, 2) + "," +
                 t.substr(6, 2) + ":" + t.substr(8, 2) + ":" + t.substr(10, 2);
    columns[3] = FileSizeText(record.FileSize());
    return columns;
}

std::string StatusText(int count) {
    if (count == 0) return "No programmer is detected";
    if (count == 1) return "Only 1 programmer is detected";
    return std::to_string(count) + " programmers are detected";
}

std::string StatusText(int count, const std::vector<std::string>& inUse) {
    std::string text = StatusText(count);
    if (inUse.empty()) return text;
    if (inUse.size() == 1)
        return text + "; programmer " + inUse[0] + " is in use by another program";
    text += "; " + std::to_string(inUse.size()) + " programmers are in use by another program: ";
    // The separator precedes every name but the first, so two names read "A, B".
    for (size_t i = 0; i < inUse.size(); ++i) text += (i ? ", " : "") + inUse[i];
    return text;
}

}  // namespace console
