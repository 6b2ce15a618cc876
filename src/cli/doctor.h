#pragma once
// kvz doctor's checks: what stands between this computer and a working station,
// each found with the fix that removes it. Every system file is read under a
// SystemRoot; nothing is opened that a programmer would notice (a port opened
// toggles its reset line).
#include <string>
#include <vector>

#include "base/system_root.h"

namespace cli {

enum class Severity {
    Ok,
    Warn,   // work goes on, something may go wrong later or a convenience is missing
    Block,  // a programmer, or the programs, can not be used until it is fixed
};

struct Finding {
    Severity severity = Severity::Ok;
    std::string check;  // "programmer", "udev-rule", ... (JSON)
    std::string text;
    std::string fix;  // empty for Ok
};

struct DoctorInputs {
    base::SystemRoot root{""};
    std::string dataFolder;  // settings, page image, history log; ends in '/'
    std::string mcuFile;     // MCUType.mcu as the programs read it
    std::string manualFile;  // the user's manual as Help opens it
    std::string simFolder;   // --sim or BRISKO_SIM; empty: the USB programmers
    std::string traceFile;   // BRISKO_TRACE; empty: no trace
    std::string path;        // PATH, searched under the root
    std::string home;        // HOME, for the user's own file associations
    std::string xdgConfigHome;
    std::string installedRule;  // the rule a `cmake --install` put beside the share folder
};

inline constexpr const char* kProgrammerVendor = "5f1e";
inline constexpr const char* kProgrammerProduct = "0c31";
inline constexpr const char* kUdevRuleName = "60-brisko-programmer.rules";

std::vector<Finding> Diagnose(const DoctorInputs& inputs);

}  // namespace cli
