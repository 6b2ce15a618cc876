/*
 * Checks how S-record lines become pages of 256 bytes. Most tests feed lines straight to a
 * PageConverter through Convert and compare the text its sink collected with pages built by Page
 * and Ff; a table of bad lines goes the same way and is judged by the fault text. The remaining
 * tests write whole files and go through ConvertSRecordFile, CheckHeader and FirstDataAddress,
 * where line ends, line numbers and the page limit matter. A converter takes its lines in file
 * order and needs Finish after the last one, since a page may still be open then.
 */
#include "formats/page_conversion.h"

#include <gtest/gtest.h>

#include "formats/srecord_reader.h"
#include "test_files.h"

namespace formats {
namespace {

using formats_test::Bytes;
using formats_test::Counting;
using formats_test::Hex;
using formats_test::Record;
using formats_test::S2;

struct Converted {
    std::string text;  // the firmware update's page text: "%04X" + 512 characters per page
    uint32_t pages = 0;
    std::string fault;  // of the first line that was refused
};

// Feeds the lines in order and stops at the first one refused. In that case Finish is not called
// and pages stays 0, so page count and text mean something only when fault is empty.
Converted Convert(const std::vector<std::string>& lines) {
    Converted result;
    PageTextSink sink(result.text);
    PageConverter converter(sink);
    for (const auto& line : lines) {
        result.fault = converter.Feed(line);
        if (!result.fault.empty()) return result;
    }
    // Completes a page that is still open; the count is read after it so that this page is
    // included.
    converter.Finish();
    result.pages = converter.pageCount();
    return result;
}

// Expected text of one page: its number, then the data from the page's first byte on, filled with
// F up to 512 digits. Data that starts later in the page needs Ff in front, as the filling happens
// only at the end.
std::string Page(const char* number, const std::string& data) {
    std::string text = std::string(number) + data;
    text.resize(4 + 512, 'F');
    return text;
}

std::string Ff(size_t bytes) {
    return std::string(2 * bytes, 'F');
}

TEST(PageConversion, HeaderAndEndOnlyGiveNoPages) {
    // The end record is the only line fed. It carries no data, so even Finish has no page to
    // write.
    const Converted result = Convert({formats_test::kEnd});
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 0u);
    EXPECT_EQ(result.text, "");
}

TEST(PageConversion, GapInsideAPageIsFilledWithFf) {
    // The records cover 0x1000 to 0x100F and 0x1020 to 0x102F; the 16 bytes between them come out
    // as FF, like the unused rest of the page.
    const Converted result =
        Convert({S2(0x1000, Bytes(16, 0x11)), S2(0x1020, Bytes(16, 0x22)), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 1u);
    EXPECT_EQ(result.text, Page("0010", Hex(Bytes(16, 0x11)) + Ff(16) + Hex(Bytes(16, 0x22))));
}

TEST(PageConversion, RecordCrossingAPageBoundaryIsSplit) {
    // From 0x10F8 there is room for 8 bytes in page 0x10. The other 8 go to the start of page
    // 0x11, and as the data count up from 0x40 they begin with 0x48.
    const Converted result = Convert({S2(0x10F8, Counting(16, 0x40)), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 2u);
    EXPECT_EQ(result.text, Page("0010", Ff(0xF8) + Hex(Counting(8, 0x40))) +
                               Page("0011", Hex(Counting(8, 0x48))));
}

TEST(PageConversion, RecordEndingAtThePageEndOpensNoFurtherPage) {
    // 36 bytes at 0x10DC end with the last byte of page 0x10; the next record
    // starts the next page itself.
    const Converted result =
        Convert({S2(0x10DC, Bytes(36, 0xA5)), S2(0x1110, Bytes(4, 0x5A)), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 2u);
    EXPECT_EQ(result.text, Page("0010", Ff(0xDC) + Hex(Bytes(36, 0xA5))) +
                               Page("0011", Ff(0x10) + Hex(Bytes(4, 0x5A))));
}

TEST(PageConversion, FirstRecordOfAPageEndingAtItsEndOpensNoEmptyPage) {
    // 0x100 - 0x20 is 224 bytes, 0x2000 to 0x20DF. The last 32 bytes of the page are filled, which
    // makes one page of 4 + 512 = 516 characters.
    const Converted result = Convert({S2(0x2000, Bytes(0x100 - 0x20, 1)), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 1u);
    EXPECT_EQ(result.text.size(), 516u);
}

TEST(PageConversion, NonDataLineClosesThePage) {
    // The S5 record between the data closes page 0x10, filled up, and conversion goes on with page
    // 0x12. Going back to a page closed this way is refused, see SamePageAfterANonDataLine.
    const Converted result = Convert({S2(0x1000, Bytes(4, 0x11)), Record('5', 0x0001, {}),
                                      S2(0x1200, Bytes(4, 0x22)), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 2u);
    EXPECT_EQ(result.text, Page("0010", Hex(Bytes(4, 0x11))) + Page("0012", Hex(Bytes(4, 0x22))));
}

// The data digits reach the page text in the case they had in the record, while the fill stays
// upper case. A comparison of page texts therefore depends on the case used in the file.
TEST(PageConversion, LowerCaseDataStaysLowerCase) {
    std::string line = S2(0x3000, {0xAB, 0xCD, 0xEF});
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The loop lowered the record's leading S as well; it is put back so that only the hexadecimal
    // digits, checksum included, are in lower case.
    line[0] = 'S';
    const Converted result = Convert({line, formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.text, Page("0030", "abcdef"));
}

// No end record follows, so nothing but Finish can complete the page.
TEST(PageConversion, FileEndingWithADataRecordHasItsLastPageCompleted) {
    const Converted result = Convert({S2(0x1000, Bytes(4, 0x11))});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 1u);
    EXPECT_EQ(result.text, Page("0010", Hex(Bytes(4, 0x11))));
}

TEST(PageConversion, S1AndS3DataAreConvertedAtTheirOwnAddressWidth) {
    // S1 has a two-byte address and S3 a four-byte one, so the data begin at different columns.
    // 0x1234 is byte 0x34 of page 0x12, and 0x00ABCD00 is the first byte of page 0xABCD.
    const Converted result =
        Convert({Record('1', 0x1234, {1, 2}), Record('3', 0x00ABCD00, {3, 4}), Record('7', 0, {})});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 2u);
    EXPECT_EQ(result.text, Page("0012", Ff(0x34) + "0102") + Page("ABCD", "0304"));
}

// Page number 0 is an ordinary page and must not be mistaken for the state in which no page is
// open.
TEST(PageConversion, DataInPageZeroGetItsOwnPageRecord) {
    const Converted result = Convert({S2(0x0010, {7}), S2(0x0100, {8}), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.pages, 2u);
    EXPECT_EQ(result.text, Page("0000", Ff(0x10) + "07") + Page("0001", "08"));
}

TEST(PageConversion, TopOfTheAddressSpaceIsTheLastPage) {
    // The two bytes end exactly at 0xFFFFFF, so the address after them no longer fits in 24 bits,
    // yet the record is valid. One byte further is an error, see S2RunningPastTheTop.
    const Converted result = Convert({S2(0xFFFFFE, {1, 2}), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.text, Page("FFFF", Ff(0xFE) + "0102"));
}

// Lines that must be refused. In cases of several lines the earlier ones only set up the state
// that makes the last one wrong; faultContains is the part of the message that tells the intended
// check from the others.
struct BadLine {
    const char* name;
    std::vector<std::string> lines;
    const char* faultContains;
};

class PageConversionRefuses : public ::testing::TestWithParam<BadLine> {};

TEST_P(PageConversionRefuses, TheLine) {
    const Converted result = Convert(GetParam().lines);
    // If every line is accepted the fault is empty and contains none of the expected texts, so
    // this also fails when nothing was refused.
    EXPECT_NE(result.fault.find(GetParam().faultContains), std::string::npos)
        << "fault: " << result.fault;
}

std::string Damaged(std::string line, size_t at, char c) {
    line[at] = c;
    return line;
}

// Columns from 0: the count at 2, the address at 4 to 9, the data at 10 to 17, the checksum at 18.
// The count 08 is 3 address bytes, 4 data bytes and the checksum, which is 16 characters; the
// cases below rely on these positions.
const std::string kGood = S2(0x1000, {1, 2, 3, 4});  // S2 08 001000 01020304 checksum

// Several lines are right in all but one respect, so that one check alone can refuse them:
// "S4030000FC" has a matching count and checksum, and "S2030000FC" too, but 3 bytes cannot hold a
// 3-byte address and a checksum. Positions in the messages count from 0. BinaryGarbage passes its
// length because it contains a zero byte, which would otherwise end the string. The lambda makes
// the names part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    BadInput, PageConversionRefuses,
    ::testing::Values(
        BadLine{"EmptyLine", {""}, "empty"},
        BadLine{"NotARecord", {"hello world"}, "not an S-record"},
        BadLine{"TooShort", {"S2"}, "too short"},
        BadLine{"UnknownType", {"S4030000FC"}, "not known"},
        BadLine{"CountNotHex", {Damaged(kGood, 2, 'G')}, "not hexadecimal"},
        BadLine{"AddressNotHex", {Damaged(kGood, 5, 'x')}, "character 5"},
        BadLine{"DataNotHex", {Damaged(kGood, 11, ' ')}, "character 11"},
        BadLine{"FewerCharactersThanCounted",
                {kGood.substr(0, kGood.size() - 2)},
                "announces 16 characters after it, the line has 14"},
        BadLine{"MoreCharactersThanCounted", {kGood + "00"}, "the line has 18"},
        BadLine{"HugeCount", {"S2FF001000"}, "announces 510"},
        BadLine{"CountTooSmallForTheAddress", {"S2030000FC"}, "too small"},
        BadLine{"ChecksumWrong",
                {Damaged(kGood, kGood.size() - 1, kGood.back() == '0' ? '1' : '0')},
                "checksum"},
        BadLine{"DataChangedUnderTheChecksum", {Damaged(kGood, 10, '1')}, "checksum"},
        BadLine{"S3BeyondTwentyFourBits", {Record('3', 0x01000000, {1})}, "beyond the 24-bit"},
        BadLine{"S2RunningPastTheTop", {S2(0xFFFFFF, {1, 2})}, "beyond the 24-bit"},
        BadLine{"OutOfOrder", {S2(0x2000, {1}), S2(0x1000, {2})}, "out of address order"},
        BadLine{"Overlapping", {S2(0x1000, Bytes(8, 1)), S2(0x1004, {2})}, "out of address order"},
        BadLine{"SamePageAfterANonDataLine",
                {S2(0x1000, {1}), Record('5', 1, {}), S2(0x1010, {2})},
                "non-data line"},
        BadLine{"BinaryGarbage", {std::string("S2\0\xff\x80", 5)}, "byte count"}),
    [](const ::testing::TestParamInfo<BadLine>& test) { return std::string(test.param.name); });

class PageCountLimit : public formats_test::TempDir {};

// The page count is 16 bits wide: 65535 pages fit; the 65536th is refused, at
// its line, rather than wrapping the count to 0.
TEST_F(PageCountLimit, Is65535Pages) {
    // The larger run still ends at address 0xFFFF00, within 24 bits, so only the page count can be
    // the reason to refuse it.
    for (const uint32_t pages : {0xFFFFu, 0x10000u}) {
        std::string text = formats_test::kHeader + "\n";
        // One byte per page is enough, as each record lies in a page of its own and opens it.
        for (uint32_t page = 0; page < pages; ++page) text += S2(page * kPageSize, {0x5A}) + "\n";
        text += formats_test::kEnd + "\n";
        CountingSink sink;
        const Result<uint16_t> converted = ConvertSRecordFile(Write("big.mot", text), sink);
        if (pages == 0xFFFF) {
            ASSERT_TRUE(converted.ok()) << converted.error().Message();
            EXPECT_EQ(*converted, 0xFFFF);
        } else {
            ASSERT_FALSE(converted.ok()) << "counted " << *converted;
            EXPECT_EQ(converted.error().line, 1u + pages);  // the S0 line, then one per page
            EXPECT_NE(converted.error().what.find("more than 65535 pages"), std::string::npos)
                << converted.error().Message();
        }
    }
}

// A record may start exactly where the one before it ended; the order check must refuse only
// addresses below that end.
TEST(PageConversion, AdjacentRecordsContinueThePage) {
    const Converted result = Convert({S2(0x1000, {1}), S2(0x1001, {2}), formats_test::kEnd});
    ASSERT_EQ(result.fault, "");
    EXPECT_EQ(result.text, Page("0010", "0102"));
}

class LineEnds : public formats_test::TempDir {
protected:
    // Puts the end behind the last line too; the cases that need a last line without one remove it
    // or join the lines by hand.
    static std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
        std::string text;
        for (const auto& line : lines) text += line + end;
        return text;
    }
};

// A file reads the same whatever ends its lines: the header check, the first
// data address and the pages. A CR-only file is not one overlong line.
TEST_F(LineEnds, EveryConventionGivesTheSamePages) {
    // 64 bytes in page 0x10, then 32 bytes from 0x11F0 that run over into page 0x12: three pages,
    // with both a continued page and a split record.
    const std::vector<std::string> lines = {formats_test::kHeader, S2(0x1000, Counting(32, 0)),
                                            S2(0x1020, Counting(32, 0x40)),
                                            S2(0x11F0, Counting(32, 0x80)), formats_test::kEnd};
    std::string expected;
    PageTextSink lfSink(expected);
    // The LF file is the reference for the others. Its own page count is checked first, so that
    // the comparison cannot succeed on empty texts.
    const Result<uint16_t> lf = ConvertSRecordFile(Write("lf.mot", Joined(lines, "\n")), lfSink);
    ASSERT_TRUE(lf.ok()) << lf.error().Message();
    ASSERT_EQ(*lf, 3);
    const std::pair<const char*, std::string> cases[] = {
        {"cr-lf", Joined(lines, "\r\n")},
        {"cr", Joined(lines, "\r")},
        {"cr-no-last-end", Joined(lines, "\r").substr(0, Joined(lines, "\r").size() - 1)},
        {"mixed",
         lines[0] + "\r" + lines[1] + "\n" + lines[2] + "\r\n" + lines[3] + "\r" + lines[4]},
    };
    for (const auto& [name, text] : cases) {
        const std::string path = Write(std::string(name) + ".mot", text);
        // Each of the three functions is given the path and has to find the line ends itself, so
        // each is tried on every variant.
        EXPECT_EQ(CheckHeader(path), HeaderCheck::kOpened) << name;
        const Result<uint32_t> first = FirstDataAddress(path);
        ASSERT_TRUE(first.ok()) << name;
        EXPECT_EQ(*first, 0x1000u) << name;
        std::string pages;
        PageTextSink sink(pages);
        const Result<uint16_t> converted = ConvertSRecordFile(path, sink);
        ASSERT_TRUE(converted.ok()) << name << ": " << converted.error().Message();
        EXPECT_EQ(*converted, 3) << name;
        EXPECT_EQ(pages, expected) << name;
    }
}

// A line too long for any S-record is an error at its line, never its head
// taken for the line: an overlong first line that starts with "S0" would
// otherwise pass as the header and take the rest of the file with it.
TEST_F(LineEnds, AnOverlongLineIsAnErrorNamingItsLine) {
    const std::string tail = Joined({S2(0x1000, {1, 2}), formats_test::kEnd}, "\n");
    // Two characters over the limit. A real S-record cannot come near it: type and count take 4
    // characters, and a count of FF announces 510 more, 514 in all.
    const std::string longHeader = "S0" + std::string(kMaxSRecordLine, '0');
    struct Case {
        const char* name;
        std::string text;
        uint64_t line;
    };
    // The overlong line stands first, second or third, ended by LF or CR, and the lines around it
    // are valid. The expected number is its own, not that of the line after it.
    const Case cases[] = {
        {"first", longHeader + "\n" + tail, 1},
        {"first, CR", longHeader + "\r" + tail, 1},
        {"second", formats_test::kHeader + "\n" + longHeader + "\n" + tail, 2},
        {"third", formats_test::kHeader + "\n" + S2(0x1000, {1}) + "\r" + longHeader + "\r" + tail,
         3},
    };
    for (const Case& c : cases) {
        const std::string path = Write("long.mot", c.text);
        CountingSink sink;
        const Result<uint16_t> converted = ConvertSRecordFile(path, sink);
        ASSERT_FALSE(converted.ok()) << c.name << ": " << *converted << " pages";
        EXPECT_EQ(converted.error().line, c.line) << c.name;
        EXPECT_NE(converted.error().what.find("longer than 1024"), std::string::npos)
            << converted.error().Message();
        Error problem;
        // The header check concerns the first line alone, so only the cases with the overlong line
        // there can fail it. The detail comes back through the optional second argument.
        if (c.line == 1) {
            EXPECT_EQ(CheckHeader(path, &problem), HeaderCheck::kNotSRecord) << c.name;
            EXPECT_EQ(problem.line, 1u) << c.name;
            EXPECT_NE(problem.what.find("longer than"), std::string::npos) << problem.Message();
        }
        if (c.line <= 2) {
            const Result<uint32_t> first = FirstDataAddress(path);
            ASSERT_FALSE(first.ok()) << c.name << ": 0x" << std::hex << *first;
            EXPECT_EQ(first.error().line, c.line) << c.name;
        }
    }
}

}  // namespace
}  // namespace formats
