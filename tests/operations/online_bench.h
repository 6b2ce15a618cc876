#pragma once
// An on-line console on a simulated station: the load bench with On-line Test's
// settings (a product as shipped, OV10A116SP unless named; power output 3.0 V; the
// default ID code) in the INI file and in the link state, as the Single Operation
// dialog's refresh leaves them.
#include <string>

#include <gtest/gtest.h>

#include "load_bench.h"
#include "operations/settings.h"
#include "support/loaded_store.h"

namespace operations_test {

class OnlineBench : public LoadBench {
public:
    explicit OnlineBench(const std::string& product = "OV10A116SP") {
        console.OfflineMode = false;
        SetIni(operations::kProductNumber, product);
        // 3.0 V: its code 0x30 is no command byte, so 'P' (0x50) stands out.
        SetIni(operations::kPowerSet, "30");
        SelectProduct(product, testing_support::ShippedProduct(product).typeCode());
        console.link.PowerSetting = operations::kPower3V;
        console.CurrentProgrammerSn = "01";
        console.CurrentProgrammerLine = 1;
    }
    void SelectProduct(const std::string& product, char typeCode) {
        console.link.SelectedProduct = formats::PadField(product, formats::kProductNameWidth);
        console.link.ProductTypeCode = typeCode;
    }
    // The bytes of every write, in order, as the trace shows them.
    std::vector<std::string> WrittenBytes() const {
        std::vector<std::string> bytes;
        for (const auto& line : Trace()) {
            const size_t at = line.find("BridgeWrite ");
            if (at != std::string::npos)
                bytes.push_back(line.substr(at + 12, line.find(" =>") - at - 12));
        }
        return bytes;
    }
    std::string Target() const { return testing_support::TargetFile(station, 1); }
};

}  // namespace operations_test
