// Our reader and writer against tools no one here wrote: srec_cat and
// srec_info (srecord) and objcopy (binutils).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "formats/hex_view_line.h"
#include "formats/page_image.h"
#include "formats/srecord_writer.h"
#include "test_files.h"

namespace formats {
namespace {

// The shell looks for the three tools in turn and stops at the first one missing; the result is 0
// only if all were found.
bool HaveTools() {
    return std::system(
               "command -v srec_cat >/dev/null && command -v srec_info >/dev/null && "
               "command -v objcopy >/dev/null") == 0;
}

// Returns 0 when the command succeeded. Its output is thrown away, so the caller has to report the
// command itself on failure.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Keeps spaces and shell characters in a path from being interpreted; the path must not contain a
// single quote.
std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

class InteropTest : public formats_test::TempDir {
protected:
    // The base class goes first, as it prepares the folder. Skipping here keeps the test body from
    // running, so a machine without the tools reports a skip and not a failure.
    void SetUp() override {
        TempDir::SetUp();
        if (!HaveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy is not installed";
    }
};

struct Segment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Random segments in rising order with random gaps (some inside one page, some
// of many pages), written by srec_cat as S2 records of a random length.
TEST_F(InteropTest, PagesOfSrecCatFilesEqualWhatObjcopyReads) {
    // Fixed seeds make each round repeatable, and the trace names the seed of a failing one.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](uint32_t low, uint32_t high) {
            return std::uniform_int_distribution<uint32_t>(low, high)(random);
        };
        std::vector<Segment> segments;
        uint32_t address = pick(0x100, 0x40000);
        std::string command = "srec_cat";
        for (int i = 0, count = static_cast<int>(pick(1, 6)); i < count; ++i) {
            Segment segment{address, std::vector<uint8_t>(pick(1, 3000))};
            for (auto& b : segment.bytes) b = static_cast<uint8_t>(pick(0, 255));
            const std::string name = "seg" + std::to_string(i) + ".bin";
            Write(name, std::string(segment.bytes.begin(), segment.bytes.end()));
            command += " " + Quote(Path(name)) + " -binary -offset " + std::to_string(address);
            // The gap is at least 1, so segments neither touch nor overlap. Gaps of 1 to 40 often
            // stay inside a page of 256 bytes, while those of 256 to 5000 can leave whole pages
            // without data.
            address += static_cast<uint32_t>(segment.bytes.size()) +
                       (pick(0, 1) ? pick(1, 40) : pick(256, 5000));
            segments.push_back(std::move(segment));
        }
        const std::string mot = Path("in.mot");
        // Three address bytes are enough: six segments of at most 3000 bytes with gaps of up to
        // 5000, from 0x40000 at the highest, stay below 0x50000.
        command += " -o " + Quote(mot) +
                   " -motorola -address-length=3 -obs=" + std::to_string(pick(1, 64));
        ASSERT_EQ(Shell(command), 0) << command;
        // The binary begins at the lowest address of the file, so its byte 0 belongs to the first
        // segment. Gaps are filled with 0xFF, the value expected in a page where the file has no
        // data.
        ASSERT_EQ(Shell("objcopy -I srec -O binary --gap-fill 0xff " + Quote(mot) + " " +
                        Quote(Path("out.bin"))),
                  0);
        const std::string binary = Read(Path("out.bin"));

        Result<uint16_t> pages = BuildPageImage(mot, Path(kPageImageFileName), {"000000000000", 0});
        ASSERT_TRUE(pages.ok()) << pages.error().Message();
        PageImageReader reader;
        ASSERT_TRUE(reader.Open(Path(kPageImageFileName)).ok());
        ASSERT_TRUE(reader.ReadHeader().ok());
        std::map<uint32_t, DecodedPage> image;
        for (uint16_t i = 0; i < *pages; ++i) {
            Result<DecodedPage> page = reader.ReadNextPage();
            ASSERT_TRUE(page.ok());
            ASSERT_TRUE(image.emplace(page->number(), *page).second) << "page twice";
            // The page just added must be the highest in the map, which holds only if the pages
            // come in rising order.
            EXPECT_EQ(page->number(), image.rbegin()->first) << "pages out of order";
        }
        const uint32_t base = segments.front().address;
        // Splits an address into page and offset: 0x12345 is byte 0x45 of page 0x123. A page
        // missing from the image reads as 0xFF, so leaving out an empty page counts as correct.
        auto byteAt = [&](uint32_t a) -> uint8_t {
            auto page = image.find(a >> 8);
            return page == image.end() ? 0xFF : page->second.data()[a & 0xFF];
        };
        // Widens the range to whole pages to check the padding too: data from 0x1234 to 0x1333 is
        // compared from 0x1200 to 0x13FF, with 0xFF expected on both sides.
        for (uint32_t a = base & ~0xFFu; a < ((base + binary.size() + 0xFF) & ~0xFFu); ++a) {
            const uint8_t expected = a < base || a >= base + binary.size()
                                         ? 0xFF
                                         : static_cast<uint8_t>(binary[a - base]);
            ASSERT_EQ(byteAt(a), expected) << "address " << std::hex << a;
        }
        // No page may follow the one with the last data byte; the comparison above would not see
        // it.
        EXPECT_LE(image.rbegin()->first, (base + binary.size() - 1) >> 8);
    }
}

TEST_F(InteropTest, FilesWeWriteAreReadBySrecordAndObjcopy) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](uint32_t low, uint32_t high) {
            return std::uniform_int_distribution<uint32_t>(low, high)(random);
        };
        const uint32_t start = pick(0, 0xFF000);
        const uint32_t end = std::min<uint32_t>(0xFFFFF, start + pick(0, 2000));
        // The range includes both ends and is widened to full lines of 16, which adds at most 15
        // bytes on each side; 32 extra bytes cover that.
        std::vector<uint8_t> memory(end - start + 16 + 16);
        for (auto& b : memory) b = static_cast<uint8_t>(pick(0, 255));
        const uint32_t memoryBase = start & ~0xFu;
        std::vector<std::string> lines;
        for (uint32_t line = memoryBase; line <= (end & ~0xFu); line += 16) {
            lines.push_back(FormatHexViewLine(
                line, std::span<const uint8_t, 16>(memory.data() + (line - memoryBase), 16), start,
                end));
        }
        const std::string mot = Path("saved.mot");
        ASSERT_TRUE(WriteSRecordFile(mot, lines, start, end).ok());
        EXPECT_EQ(Shell("srec_info " + Quote(mot)), 0);
        // Only the success of the conversion counts here; the contents are compared through
        // objcopy below.
        ASSERT_EQ(Shell("srec_cat " + Quote(mot) + " -motorola -o " + Quote(Path("copy.mot")) +
                        " -motorola"),
                  0);
        ASSERT_EQ(Shell("objcopy -I srec -O binary " + Quote(mot) + " " + Quote(Path("saved.bin"))),
                  0);
        const std::string binary = Read(Path("saved.bin"));
        // The end address is included, hence the 1. A byte written outside the range would make
        // the binary longer, and a missing one at either end shorter.
        ASSERT_EQ(binary.size(), end - start + 1);
        EXPECT_EQ(binary, std::string(memory.begin() + (start - memoryBase),
                                      memory.begin() + (end - memoryBase + 1)));
    }
}

}  // namespace
}  // namespace formats
