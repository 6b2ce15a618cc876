#pragma once
// Finding the programmers: how each bridge device is opened, configured, reset
// and read, and how its record becomes the texts of a list line. The main window
// and `kvz list` share it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/link_control.h"
#include "ui/window.h"

namespace console {

inline constexpr int kMaxProgrammers = 8;
inline constexpr uint32_t kBaudRate = plink::kCommandBaudRate;
inline constexpr uint32_t kTimeoutMs = 500;

// Opens device `index` and makes it ready: time-outs, baud rate, 8N1, reset,
// release, then 'I' into the shared ProgrammerInfo. On failure the handle is
// closed and left as no handle; only the reset shows a message.
// `openResult`, when given, receives the result of BridgeOpen; `failedStep`
// the step that failed ("open", "baud rate", "line control", "reset",
// "information read").
bool OpenProgrammer(plink::Link& link, uint32_t index, plink::BridgeHandle& handle,
                    int* openResult = nullptr, std::string* failedStep = nullptr);

// What OpenProgrammers made of one device.
struct OpenedProgrammer {
    plink::BridgeHandle handle;              // open when the device answered
    int openResult = plink::kBridgeSuccess;  // of BridgeOpen
    std::string failedStep;                  // as OpenProgrammer names it; "" when it answered
    plink::InfoRecord info;                  // its record, when it answered
    bool Answered() const { return failedStep.empty(); }
};
// Devices 0 to count-1 opened and read as OpenProgrammer opens each, side by
// side: every device opened and configured, all held in reset for one pulse
// and released, then each waited for and read, in device order. Each
// programmer's exchange is the one OpenProgrammer has with it; only the waits
// (the pulse, the boot) are shared.
// The shared ProgrammerInfo is left as it was.
std::vector<OpenedProgrammer> OpenProgrammers(plink::Link& link, uint32_t count);

// The list's columns while no gang run is shown.
std::vector<ui::Column> MainListColumns();

// Columns 1 to 4 of a list line (Target MCU, File Name, Modify Time, File Size).
std::array<std::string, 4> LineTexts(const plink::InfoRecord& record);

// The file size column: 1234 -> "1,234", 0 -> "".
std::string FileSizeText(uint32_t size);

// "3 programmers are detected", "Only 1 programmer is detected", ...
std::string StatusText(int count);
// The same, followed by the programmers another program holds (named by USB
// serial number), which get no line: "2 programmers are detected; programmer
// VB000003 is in use by another program".
std::string StatusText(int count, const std::vector<std::string>& inUse);

}  // namespace console
