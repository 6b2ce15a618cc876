#pragma once
// An off-line console on a simulated station with S-record files to load: the
// Single Operation bench plus the link the dialog uses, a product in the
// settings part and the trace read as the transfer's shape.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formats/mcu_file.h"
#include "formats/page_conversion.h"
#include "formats/page_image.h"
#include "link/commands.h"
#include "oper_bench.h"
#include "operations/settings.h"
#include "support/srecord_file.h"

namespace operations_test {

// Byte `i` of page `page` in the files written below.
using testing_support::PageByte;

// An S-record file with whole pages: S0, 32-byte S2 records, S8.
inline std::string MotText(const std::vector<uint32_t>& pages) {
    return testing_support::SRecordFile()
        .Pages(
            pages, [](uint32_t address) { return PageByte(address / 256, address % 256); }, 32)
        .Text();
}

// Runs the window's timers until `reached` holds. A window that ends first, or a
// limit that passes, fails at once with what happened, instead of spinning on.
inline testing::AssertionResult RunTicksUntil(ui::HeadlessHost& host, ui::Dialog& dialog,
                                              const std::function<bool()>& reached,
                                              base::Duration limit = std::chrono::seconds(10)) {
    const base::TimePoint end = host.clock().Now() + limit;
    while (!reached()) {
        if (dialog.Ended())
            return testing::AssertionFailure() << dialog.layout() << " ended before the point";
        if (host.clock().Now() >= end)
            return testing::AssertionFailure()
                   << dialog.layout() << " did not reach the point within the limit";
        host.RunFor(std::chrono::milliseconds(1));
    }
    return testing::AssertionSuccess();
}

class LoadBench : public OperBench {
public:
    LoadBench() : OperBench(true) {
        auto product = formats::FindProduct(console.PathOf("MCUType.mcu"), "OV10A116SP  ");
        EXPECT_TRUE(product && *product);
        EXPECT_TRUE(operations::ApplyProduct(console.link.ProgrammerInfo, **product).ok());
        SetLog("1", "1");
        std::ofstream(console.PathOf(operations::kHistoryLogFile));  // as the start-up leaves it
    }
    // The first shipped product of type `type` as the link's product, for what goes by
    // the type alone (pacing, the ID code page).
    void SelectShippedProductOfType(char type) {
        const formats::ProductLine product = testing_support::ShippedProductOfType(type);
        console.link.SelectedProduct = product.productName();
        console.link.ProductTypeCode = product.typeCode();
    }
    void SetLog(const std::string& autoSaveLog, const std::string& autoSaveId) {
        const std::string ini = console.PathOf(operations::kSettingsFile);
        base::WriteProfileString(ini, operations::kLogSection, operations::kAutoSaveLog,
                                 autoSaveLog);
        base::WriteProfileString(ini, operations::kLogSection, operations::kAutoSaveId, autoSaveId);
    }
    std::string WriteMot(const std::string& name, const std::vector<uint32_t>& pages) {
        const std::string path = programFolder.path() + name;
        std::ofstream(path, std::ios::binary) << MotText(pages);
        return path;
    }
    void Choose(const std::string& path) {
        console.motFilePath = path;
        console.motFileTitle =
            path.substr(path.rfind('/') + 1, path.rfind('.') - path.rfind('/') - 1);
    }
    // The settings part with 'D', as Load File sends it before the Loading dialog.
    void AnnounceData() {
        ASSERT_TRUE(
            plink::SendSettingsBlock(link_, console.CurrentProgrammer, plink::kCmdStoreData));
        ClearTrace();
    }
    // The transfer as the trace shows it: 'P' a page packet, 'H' end of data, 's'
    // status polls (a page tick starts with them), up to the first 'H'.
    std::string Shape() const {
        std::string shape;
        for (const auto& line : Trace()) {
            char token = 0;
            if (line.find("BridgeGetModemStatus") != std::string::npos) token = 's';
            const size_t at = line.find("BridgeWrite ");
            if (at != std::string::npos) {
                const std::string bytes = line.substr(at + 12, line.find(" =>") - at - 12);
                if (bytes == "48") token = 'H';
                if (bytes.size() == 260 * 3 - 1) token = 'P';
            }
            if (!token || (token == 's' && !shape.empty() && shape.back() == 's')) continue;
            shape += token;
            if (token == 'H') break;
        }
        const size_t first = shape.find_first_of("PH");
        return first == std::string::npos ? "" : shape.substr(first);
    }
    // How many writes of `count` bytes the trace shows.
    int WritesOf(size_t count) const {
        int n = 0;
        for (const auto& line : Trace()) {
            const size_t at = line.find("BridgeWrite ");
            if (at != std::string::npos && line.find(" =>") - at - 12 == count * 3 - 1) ++n;
        }
        return n;
    }
    // The store file's pages: number and bytes.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> StoredPages() const {
        std::ifstream in(station.PathOf(1, "store"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> pages;
        for (size_t at = plink::InfoRecord::kSize; at + 258 <= bytes.size(); at += 258) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
            pages.push_back({static_cast<uint16_t>(p[0] | p[1] << 8), {p + 2, p + 258}});
        }
        return pages;
    }

    plink::Link link_{*bridge, clock, host, console.link};
};

}  // namespace operations_test
