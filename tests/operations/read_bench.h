#pragma once
// The Single Operation dialog's read on a simulated station: on-line settings
// for a product as shipped (OV10D116FP unless named: 16-bit addresses, data flash
// A and B, user ROM 2, 1 and 0) and a target whose flash holds a known image.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/hex_view_line.h"
#include "formats/product_line.h"
#include "oper_bench.h"

namespace operations_test {

// The target's byte at an address: distinct enough that a byte from the wrong
// place, or a page read twice, shows.
inline uint8_t TargetByteAt(uint32_t address) {
    return static_cast<uint8_t>((address * 7) ^ (address >> 8) ^ 0x5A);
}

class ReadBench : public OperBench {
public:
    // `flashEnd`: the target file holds bytes from 0 up to it; above, the target reads FF.
    explicit ReadBench(uint32_t flashEnd = 0x10000, const std::string& product = "OV10D116FP")
        : OperBench(false) {
        const formats::ProductLine line = testing_support::ShippedProduct(product);
        if (product != "OV10D116FP") {
            std::ofstream(console.PathOf("MCUType.mcu"), std::ios::app) << line.text << "\n";
        }
        SetIni(operations::kProductNumber, product);
        SetIni(operations::kPowerSet, "50");
        Set(1, "target=" + product);
        std::string flash(flashEnd, '\0');
        for (uint32_t a = 0; a < flashEnd; ++a) flash[a] = static_cast<char>(TargetByteAt(a));
        std::ofstream(station.PathOf(1, "target"), std::ios::binary) << flash;
        Reopen();
        // As the on-line Single Operation dialog leaves the console's state.
        console.link.SelectedProduct = line.productName();
        console.link.ProductTypeCode = line.typeCode();
        console.link.PowerSetting = 0x50;
        const formats::MemoryMap map = formats::ComputeMemoryMap(line, 0);
        console.dataFlashStart = map.dataFlashStart;
        console.dataFlashEnd = map.dataFlashEnd;
        console.userRomStart = map.userRomStart;
        console.userRomEnd = map.userRomEnd;
        ClearTrace();
    }
    // The simulated programmer takes its target and faults when it is opened.
    void Reopen() {
        bridge->BridgeClose(console.CurrentProgrammer);
        console.CurrentProgrammer = Open(0);
    }
    // Connects as the "&Read" handler does before its dialogs.
    void Connect() { ASSERT_TRUE(plink::ConnectTarget(link_, console.CurrentProgrammer)); }

    // The hex view lines of the range, made from the target's known bytes.
    static std::vector<std::string> ExpectedLines(uint32_t start, uint32_t end,
                                                  uint32_t flashEnd = 0x10000) {
        std::vector<std::string> lines;
        for (uint32_t line = start & ~0xFu; line <= (end & ~0xFu); line += 16) {
            std::array<uint8_t, 16> bytes{};
            for (uint32_t i = 0; i < 16; ++i)
                bytes[i] = line + i < flashEnd ? TargetByteAt(line + i) : 0xFF;
            lines.push_back(formats::FormatHexViewLine(line, bytes, start, end));
        }
        return lines;
    }

    plink::Link link_{*bridge, clock, host, console.link};
};

}  // namespace operations_test
