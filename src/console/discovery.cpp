#include "console/discovery.h"

#include <cstdio>
#include <string>

#include "link/commands.h"

namespace console {

bool OpenProgrammer(plink::Link& link, uint32_t index, plink::BridgeHandle& handle, int* openResult,
                    std::string* failedStep) {
    auto& bridge = link.bridge;
    auto failed = [&](const char* step) {
        if (failedStep) *failedStep = step;
        return false;
    };
    const int opened = bridge.BridgeOpen(index, handle);
    if (openResult) *openResult = opened;
    if (opened != plink::kBridgeSuccess) {
        handle = plink::kNoHandle;
        return failed("open");
    }
    // Until it has a line, messages name it by its line, serial number and port.
    link.state.unnamedDevices[handle.id] = index;
    bridge.BridgeSetTimeouts(kTimeoutMs, kTimeoutMs);
    const char* step = nullptr;
    if (bridge.BridgeSetBaudRate(handle, kBaudRate) != plink::kBridgeSuccess)
        step = "baud rate";
    else if (bridge.BridgeSetLineControl(handle, plink::kLineControl8N1) != plink::kBridgeSuccess)
        step = "line control";
    else if (!plink::ResetProgrammer(link, handle, false))
        step = "reset";
    if (step) {
        bridge.BridgeClose(handle);
        handle = plink::kNoHandle;
        return failed(step);
    }
    // Not checked: every operation starts with a reset of its own.
    (void)plink::WriteLinkMode(link, handle, plink::kLinkRelease);
    if (!plink::ReadSharedProgrammerInfo(link, handle)) return failed("information read");
    return true;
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
    std::snprintf(digits, sizeof digits, "%08u", size);
    std::string last8(digits);
    last8 = last8.substr(last8.size() - 8);
    std::string grouped = last8.substr(0, 2) + "," + last8.substr(2, 3) + "," + last8.substr(5, 3);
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
    if (record.bytes[plink::InfoRecord::kFileSize] == 0xFF) {
        columns[1] = unknown[1];
        columns[2] = unknown[2];
        columns[3] = unknown[3];
        return columns;
    }
    columns[1] = text.size() > 12 ? text.substr(12, 16) : "";
    const std::string t = record.ModifyTime();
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
    for (size_t i = 0; i < inUse.size(); ++i) text += (i ? ", " : "") + inUse[i];
    return text;
}

}  // namespace console
