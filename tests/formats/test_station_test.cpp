// The tests' station itself: products only as shipped, S-records the reader takes,
// and no test or bench source that spells a shipped product another way.
#include "support/test_station.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>

#include "formats/srecord_line.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using formats_test::TempDir;

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shipped file's product lines by name, as its own reader gives them.
std::map<std::string, std::string> ShippedLines() {
    auto lines = formats::ReadProductLines(testing_support::kShippedMcuFile);
    EXPECT_TRUE(lines.ok());
    std::map<std::string, std::string> byName;
    if (lines.ok()) {
        for (const auto& line : *lines) byName[std::string(line.productName())] = line.text;
    }
    return byName;
}

TEST(TestStationTest, ProductsAreTheShippedLines) {
    const formats::ProductLine line = testing_support::ShippedProduct("OV10D116FP");
    EXPECT_EQ(line.text,
              ":1 Orva 10   OV10D     OV10D116FP  16K+2K  05 0A 1K   02400 0B 1K   02800 02 8K   "
              "0C000 01 4K   0E000 00 4K   0F000 ");
    EXPECT_EQ(testing_support::ShippedProduct("OV20D064FP  ").typeCode(), '2');
    EXPECT_EQ(testing_support::ShippedProductOfType('3').productName(), "OV30A032NP  ");
    EXPECT_EQ(testing_support::ShippedProductLines({"OV10A116SP", "OV10A108SP"}),
              ShippedLines()["OV10A116SP  "] + "\n" + ShippedLines()["OV10A108SP  "] + "\n");
}

// A typo, a name cut short or run on, a product that is not shipped: each fails the
// test that asks for it, never a made-up line.
TEST(TestStationTest, NamesTheShippedFileLacksAreRefused) {
    for (const char* name :
         {"OV10D116F", "OV10D116FPX", "OV10D116FP   X", "ov10d116fp", "OV99Z", "OV20XBAD", ""}) {
        EXPECT_THROW(testing_support::ShippedProduct(name), std::runtime_error) << name;
        EXPECT_THROW(testing_support::ShippedProductLines({"OV10A116SP", name}), std::runtime_error)
            << name;
    }
    EXPECT_THROW(testing_support::ShippedProductOfType('9'), std::runtime_error);
}

class TestStationFiles : public TempDir {};

TEST_F(TestStationFiles, McuFileHoldsTheNamedShippedLinesOrTheWholeFile) {
    fs::create_directory(Path("some"));
    const std::string some = testing_support::WriteMcuFile(Path("some"));
    EXPECT_EQ(Read(some), FileText(testing_support::kShippedMcuFile));

    fs::create_directory(Path("two"));
    const std::string two =
        testing_support::WriteMcuFile(Path("two"), {"OV40M064SP", "OV10A116SP"});
    EXPECT_EQ(two, Path("two") + "/MCUType.mcu");
    auto lines = formats::ReadProductLines(two);
    ASSERT_TRUE(lines.ok()) << lines.error().Message();
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0].text, ShippedLines()["OV40M064SP  "]);
    EXPECT_EQ((*lines)[1].text, ShippedLines()["OV10A116SP  "]);
}

TEST_F(TestStationFiles, SettingsTextIsTheConsolesSetUpFile) {
    const std::string path =
        testing_support::WriteSettings(Path(""), testing_support::SettingsText("OV20A064FP"));
    EXPECT_EQ(Read(path),
              "[Programmer information]\r\nProduct number=OV20A064FP\r\nPower set=50\r\n"
              "ID code=FFFFFFFFFFFFFF\r\n[Log information]\r\nAuto save log=1\r\nAuto save "
              "ID=0\r\n");
}

// Records of every type the reader's parser takes whole; the deliberately wrong
// checksum it refuses for its checksum alone.
TEST(TestStationSRecords, RecordsCarryTheirCountAndChecksum) {
    EXPECT_EQ(testing_support::SRecord('0', 0, {'H', 'D', 'R'}), "S00600004844521B");
    EXPECT_EQ(testing_support::SRecord('8', 0, {}), "S804000000FB");
    EXPECT_EQ(testing_support::SRecord('1', 0x1234, {0xFF}), "S1041234FFB6");
    const std::vector<uint8_t> data = {0x00, 0x7F, 0x80, 0xFF, 0x12};
    const struct {
        char type;
        uint32_t address;
        std::vector<uint8_t> data;
    } cases[] = {{'0', 0, data},          {'1', 0x1234, data}, {'2', 0x123456, data},
                 {'3', 0x12345678, data}, {'5', 3, {}},        {'7', 0x12345678, {}},
                 {'8', 0x123456, {}},     {'9', 0x1234, {}}};
    for (const auto& c : cases) {
        const std::string good = testing_support::SRecord(c.type, c.address, c.data);
        formats::SRecord record;
        ASSERT_EQ(formats::ParseSRecordLine(good, record), "") << good;
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(record.address, c.address) << good;
        EXPECT_EQ(record.dataSize(), c.data.size()) << good;
        const std::string bad =
            testing_support::SRecordWithWrongChecksum(c.type, c.address, c.data);
        EXPECT_EQ(bad.substr(0, bad.size() - 2), good.substr(0, good.size() - 2));
        EXPECT_NE(formats::ParseSRecordLine(bad, record).find("checksum"), std::string::npos)
            << bad;
    }
}

TEST(TestStationSRecords, FileOfPagesHasHeaderRecordsAndEnd) {
    const std::string text =
        testing_support::SRecordFile("", "\r\n")
            .Range(0x1FF0, 0x2015, [](uint32_t address) { return static_cast<uint8_t>(address); })
            .Text();
    EXPECT_EQ(text,
              "S0030000FC\r\n" +
                  testing_support::SRecord('2', 0x1FF0, formats_test::Counting(16, 0xF0)) + "\r\n" +
                  testing_support::SRecord('2', 0x2000, formats_test::Counting(16, 0x00)) + "\r\n" +
                  testing_support::SRecord('2', 0x2010, formats_test::Counting(5, 0x10)) +
                  "\r\nS804000000FB\r\n");
    EXPECT_EQ(testing_support::SRecordFile().End("").Text(), "S00600004844521B\n");
}

// No source of the tests or the benches spells a line of a shipped product
// otherwise than the shipped file has it: what a literal holds from its ":" on is
// the start of the shipped line. Made-up products for refusals are not shipped
// names, and so not looked at.
TEST(TestStationSources, NoSourceDeclaresAShippedProductOtherwise) {
    const std::map<std::string, std::string> shipped = ShippedLines();
    ASSERT_FALSE(shipped.empty());
    const fs::path root = fs::path(testing_support::kShippedMcuFile).parent_path().parent_path();
    int looked = 0;
    for (const char* folder : {"tests", "bench"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string text = FileText(entry.path());
            // ":", the type code, a blank, group and series; the product name at 23.
            for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1)) {
                if (at + 35 > text.size() || text[at + 2] != ' ') continue;
                const auto found = shipped.find(text.substr(at + 23, 12));
                if (found == shipped.end()) continue;
                std::string piece = text.substr(at, text.find_first_of("\"\n", at) - at);
                if (piece.size() >= 2 && piece.substr(piece.size() - 2) == "\\n")
                    piece.resize(piece.size() - 2);
                ++looked;
                EXPECT_EQ(found->second.substr(0, piece.size()), piece)
                    << entry.path().string() << ": " << found->first
                    << " is not written as the shipped file has it";
            }
        }
    }
    EXPECT_GT(looked, 0);  // this test's own lines above are among them
}

}  // namespace
