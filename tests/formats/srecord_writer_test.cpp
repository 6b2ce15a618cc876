/*
 * Checks the way from a memory read to an S-record file. HexView renders a made-up memory as hex
 * view lines, WriteSRecordFile turns these into a file in the test's own folder, and the text read
 * back is compared with literals or with records computed independently. The later tests make the
 * write fail or damage its input, and look at the error kind, the old file and what else lies in
 * the folder.
 */
#include "formats/srecord_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "formats/hex_view_line.h"
#include "support/file_size_limit.h"
#include "test_files.h"

namespace formats {
namespace {

// The hex view of a read of readStart..readEnd of memory, where byte at
// address a is memory(a).
template <class Memory>
std::vector<std::string> HexView(uint32_t readStart, uint32_t readEnd, Memory memory) {
    std::vector<std::string> lines;
    for (uint32_t line = readStart & ~0xFu; line <= (readEnd & ~0xFu); line += 16) {
        std::array<uint8_t, 16> bytes{};
        // memory is asked for all 16 bytes, also those outside the range; the formatter gets the
        // range and leaves them blank.
        for (uint32_t i = 0; i < 16; ++i) bytes[i] = memory(line + i);
        lines.push_back(FormatHexViewLine(line, bytes, readStart, readEnd));
    }
    return lines;
}

auto Blank = [](uint32_t) -> uint8_t { return 0xFF; };
// Bytes that differ by address show a record that took its data from the wrong place, which Blank
// cannot show.
auto LowByte = [](uint32_t a) { return static_cast<uint8_t>(a); };

class SRecordWriterTest : public formats_test::TempDir {};

TEST(HexViewLineTest, ShowsTheBytesOfTheRangeAndTheirChecksum) {
    std::array<uint8_t, 16> bytes;
    bytes.fill(0xFF);
    // The checksum is that of the S2 record for the same bytes: count 14, address 00 F0 00 and
    // sixteen FF add up to 10F4 hex, and the complement of F4 is 0B.
    EXPECT_EQ(FormatHexViewLine(0xF000, bytes, 0xF000, 0xF00F),
              "0x0F000 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF   0B");
    // Only eight bytes count here: 0C + F0 + 08 + 8 * FF = 8FC hex, whose low byte FC gives 03.
    EXPECT_EQ(FormatHexViewLine(0xF000, bytes, 0xF008, 0xF017),
              "0x0F000                         FF FF FF FF FF FF FF FF   03");
}

TEST_F(SRecordWriterTest, OneFullLineGivesHeaderRecordAndEndWithoutLineEnd) {
    ASSERT_TRUE(
        WriteSRecordFile(Path("a.mot"), HexView(0xF000, 0xF00F, Blank), 0xF000, 0xF00F).ok());
    EXPECT_EQ(Read(Path("a.mot")),
              "S00600004B565AFE\r\nS21400F000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0B\r\nS80400F0000B");
}

TEST_F(SRecordWriterTest, RangeInsideTwoLinesWritesOnlyTheBytesRead) {
    ASSERT_TRUE(
        WriteSRecordFile(Path("a.mot"), HexView(0xF008, 0xF017, Blank), 0xF008, 0xF017).ok());
    // One record for each line touched, with count 0C: three address bytes, eight data bytes and
    // the checksum. The end record repeats the start of the range, F008, not that of the line.
    EXPECT_EQ(Read(Path("a.mot")),
              "S00600004B565AFE\r\nS20C00F008FFFFFFFFFFFFFFFF03\r\nS20C00F010FFFFFFFFFFFFFFFFFB\r\n"
              "S80400F00803");
}

struct Range {
    uint32_t start;
    uint32_t end;
};

class SRecordWriterRanges : public formats_test::TempDir,
                            public ::testing::WithParamInterface<Range> {};

// Every record must be the one computed afresh from the memory: address,
// count, data and checksum, whatever the range's alignment.
TEST_P(SRecordWriterRanges, RecordsCoverExactlyTheRange) {
    const auto [start, end] = GetParam();
    ASSERT_TRUE(WriteSRecordFile(Path("a.mot"), HexView(start, end, LowByte), start, end).ok());
    std::string expected = formats_test::kHeader + "\r\n";
    for (uint32_t a = start; a <= end;) {
        // a | 0xF is the last address of a's line, so a record ends there or at the end of the
        // range. 0x0300F..0x03100 gives one byte, fifteen full lines and one byte again.
        const uint32_t stop = std::min(end, a | 0xFu);
        std::vector<uint8_t> data;
        for (uint32_t b = a; b <= stop; ++b) data.push_back(LowByte(b));
        expected += formats_test::S2(a, data) + "\r\n";
        a = stop + 1;
    }
    expected += EndRecord(start);
    EXPECT_EQ(Read(Path("a.mot")), expected);
}

// A whole 4 KB block, a single byte, a piece inside one line, two bytes across a line border, a
// long range with one byte at either end, and the top and bottom of the 20-bit addresses.
INSTANTIATE_TEST_SUITE_P(Alignments, SRecordWriterRanges,
                         ::testing::Values(Range{0xF000, 0xFFFF}, Range{0xF001, 0xF001},
                                           Range{0xF003, 0xF00C}, Range{0xF00F, 0xF010},
                                           Range{0x0300F, 0x03100}, Range{0xFFFF0, 0xFFFFF},
                                           Range{0x00000, 0x0001F}));

TEST_F(SRecordWriterTest, WholeBlockGivesRecordsOfCount14) {
    const auto lines = HexView(0xF000, 0xFFFF, Blank);
    ASSERT_EQ(lines.size(), 256u);
    ASSERT_TRUE(WriteSRecordFile(Path("a.mot"), lines, 0xF000, 0xFFFF).ok());
    const std::string text = Read(Path("a.mot"));
    // The header takes 16 characters and its line end 2, so the first data record starts at 18.
    EXPECT_EQ(text.substr(18, 10), "S21400F000");
    size_t records = 0;
    // The line end in the pattern ties a hit to the start of a record, so the same digits inside
    // data would not count.
    for (size_t at = text.find("\r\nS214"); at != std::string::npos;
         at = text.find("\r\nS214", at + 1))
        ++records;
    EXPECT_EQ(records, 256u);
}

TEST_F(SRecordWriterTest, EndRecordChecksumCoversCountAndAddress) {
    // 04 + 00 + F0 + 00 = F4, and its complement is 0B.
    EXPECT_EQ(EndRecord(0x0F000), "S80400F0000B");
    EXPECT_EQ(EndRecord(0x0F008), "S80400F00803");
    EXPECT_EQ(EndRecord(0x00000), "S804000000FB");
}

TEST_F(SRecordWriterTest, ReadThatStoppedEarlyKeepsItsWholeLastLine) {
    // Range 0F000..0F0FF, but only the first two lines were read.
    auto lines = HexView(0xF000, 0xF0FF, LowByte);
    // The second line is now the last one but not the end of the range, so it must go out with all
    // 16 bytes. The end record still carries the range's start.
    lines.resize(2);
    ASSERT_TRUE(WriteSRecordFile(Path("a.mot"), lines, 0xF000, 0xF0FF).ok());
    EXPECT_EQ(Read(Path("a.mot")), formats_test::kHeader + "\r\n" +
                                       formats_test::S2(0xF000, formats_test::Counting(16, 0)) +
                                       "\r\n" +
                                       formats_test::S2(0xF010, formats_test::Counting(16, 0x10)) +
                                       "\r\n" + EndRecord(0xF000));
}

TEST_F(SRecordWriterTest, EmptyHexViewGivesHeaderAndEndOnly) {
    ASSERT_TRUE(WriteSRecordFile(Path("a.mot"), {}, 0xF000, 0xF0FF).ok());
    EXPECT_EQ(Read(Path("a.mot")), "S00600004B565AFE\r\nS80400F0000B");
}

TEST_F(SRecordWriterTest, FailedWriteIsReportedAndLeavesNoFile) {
    // A directory holds the target's name, and a file cannot replace it.
    std::filesystem::create_directory(Path("a directory.mot"));
    const Status status =
        WriteSRecordFile(Path("a directory.mot"), HexView(0xF000, 0xF00F, Blank), 0xF000, 0xF00F);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::kWriteFailed);
    // Nothing is left beside it: no temporary survives a failed write.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("")))
        ++entries;
    // The one entry is the directory made above.
    EXPECT_EQ(entries, 1u);

    // Without the parent folder no file can be opened at all, which is an error kind of its own.
    const Status missing =
        WriteSRecordFile(Path("no folder/a.mot"), HexView(0xF000, 0xF00F, Blank), 0xF000, 0xF00F);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ErrorKind::kCannotOpen);
}

// A disk that fills up while the records go out: the write must be reported and
// the file saved earlier must stay whole.
TEST_F(SRecordWriterTest, FileThatCannotBeWrittenInFullLeavesTheOldOne) {
    Write("a.mot", "old");
    const auto lines = HexView(0xF000, 0xFFFF, Blank);  // some 12 KB of records
    // The full text is 11,806 bytes: 256 records of 46 with their line ends, 18 for the header and
    // 12 for the end. The limit therefore strikes within the 89th record.
    const Status status = testing_support::WithFileSizeLimit(
        4096, [&] { return WriteSRecordFile(Path("a.mot"), lines, 0xF000, 0xFFFF); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::kWriteFailed);
    EXPECT_EQ(Read(Path("a.mot")), "old");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("")))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(SRecordWriterTest, NewFileIsTheOwnersAloneAndAReplacedOneKeepsItsMode) {
    const auto lines = HexView(0xF000, 0xF00F, Blank);
    ASSERT_TRUE(WriteSRecordFile(Path("new.mot"), lines, 0xF000, 0xF00F).ok());
    struct stat st {};
    ASSERT_EQ(::stat(Path("new.mot").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Write("old.mot", "old");
    // 0640 is set outright, so the umask has no say, and it differs from the 0600 of a new file,
    // so a kept mode can be told from a fresh one.
    ASSERT_EQ(::chmod(Path("old.mot").c_str(), 0640), 0);
    ASSERT_TRUE(WriteSRecordFile(Path("old.mot"), lines, 0xF000, 0xF00F).ok());
    ASSERT_EQ(::stat(Path("old.mot").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The content must be new too; otherwise a write that did nothing would pass the mode check.
    EXPECT_EQ(Read(Path("old.mot")).substr(0, 16), kSRecordHeaderLine);
}

TEST_F(SRecordWriterTest, DamagedHexViewLineIsRefusedAndTheOldFileKept) {
    Write("a.mot", "old");
    auto lines = HexView(0xF000, 0xF02F, Blank);
    // Index 11 is the first digit of the second byte: seven characters of address, a blank, two
    // digits and a blank come before it.
    lines[1][11] = '0';  // a byte changed under its checksum: FF becomes 0F
    const Status status = WriteSRecordFile(Path("a.mot"), lines, 0xF000, 0xF02F);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().Message().find("hex view line 2"), std::string::npos);
    EXPECT_NE(status.error().Message().find("checksum does not match"), std::string::npos)
        << status.error().Message();
    EXPECT_EQ(Read(Path("a.mot")), "old");
    EXPECT_FALSE(DataRecordFromHexViewLine("0x0F000 garbage", 0, 1, 0xF000, 0xF00F).ok());
    // The line itself is sound; it is refused for a range that ends at 0x100000, one past the
    // highest address used above.
    EXPECT_FALSE(
        DataRecordFromHexViewLine(HexView(0xF000, 0xF00F, Blank)[0], 0, 1, 0xF000, 0x100000).ok());
}

}  // namespace
}  // namespace formats
