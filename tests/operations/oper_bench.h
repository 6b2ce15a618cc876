#pragma once
// A console on a simulated station, ready for the Single Operation dialog: a
// small product file and first-start settings in the program folder, and the
// first programmer open as the main window leaves it.
#include <fstream>
#include <string>

#include "base/ini_file.h"
#include "operations/console_state.h"
#include "support/console_bench.h"
#include "support/test_station.h"

namespace operations_test {

// Two groups; a comment between product lines; one line whose items do not
// match their count (OV20XBAD, no shipped product: the malformed line a test
// needs). The others as shipped.
inline const std::string kMcuText =
    "; test products\n" + testing_support::ShippedProductLines({"OV10A108SP", "OV10A116SP"}) +
    "; comment\n" + testing_support::ShippedProductLines({"OV10D116FP"}) +
    ":3 Orva 20   OV20X     OV20XBAD    16K     03 00 4K   0F000 \n";

class OperBench : public testing_support::ConsoleBench {
public:
    explicit OperBench(bool offline, bool withMcuFile = true) : ConsoleBench(1) {
        if (withMcuFile) std::ofstream(console.PathOf("MCUType.mcu")) << kMcuText;
        SetIni(operations::kProductNumber, "Not select");
        SetIni(operations::kIdCodeKey, "FFFFFFFFFFFFFF");
        SetIni(operations::kPowerSet, "00");
        console.OfflineMode = offline;
        console.CurrentProgrammer = Open(0);
        console.link.ProgrammerInfo = state.ProgrammerInfo;
        ClearTrace();
    }
    std::string Ini(const char* key) const {
        return base::GetProfileString(console.PathOf(operations::kSettingsFile),
                                      operations::kProgrammerSection, key);
    }
    void SetIni(const char* key, const std::string& value) {
        base::WriteProfileString(console.PathOf(operations::kSettingsFile),
                                 operations::kProgrammerSection, key, value);
    }
    std::vector<std::string> Writes() const {
        std::vector<std::string> writes;
        for (const auto& line : Trace()) {
            if (line.find("BridgeWrite") != std::string::npos) writes.push_back(line);
        }
        return writes;
    }
    // The record the programmer keeps, read after a reset (a refused exchange
    // may have left it waiting for the rest of a block).
    plink::InfoRecord Stored() {
        plink::BridgeHandle handle = console.CurrentProgrammer;
        EXPECT_TRUE(plink::ResetProgrammer(link, handle, false));
        EXPECT_TRUE(plink::ReadSharedProgrammerInfo(link, handle));
        return state.ProgrammerInfo;
    }
};

}  // namespace operations_test
