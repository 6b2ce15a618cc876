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
