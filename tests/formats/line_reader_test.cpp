#include "formats/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace formats {
namespace {

struct Read {
    LineReader::Next next;
    std::string text;
    uint64_t line;
};

std::vector<Read> ReadAll(const std::string& content, size_t maxLine) {
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    LineReader reader(file, maxLine);
    std::vector<Read> reads;
    std::string_view line;
    for (LineReader::Next next; (next = reader.Read(line)) != LineReader::Next::kEnd;) {
        reads.push_back({next, std::string(line), reader.lineNumber()});
    }
    std::fclose(file);
    return reads;
}

TEST(LineReaderTest, LineEndsAreRemovedAndALastLineWithoutOneIsKept) {
    const auto reads = ReadAll("a\r\nbc\n\nd", 16);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].text, "a");
    EXPECT_EQ(reads[1].text, "bc");
    EXPECT_EQ(reads[2].text, "");
    EXPECT_EQ(reads[3].text, "d");
    EXPECT_EQ(reads[3].line, 4u);
}

TEST(LineReaderTest, EmptyFileHasNoLines) {
    EXPECT_TRUE(ReadAll("", 16).empty());
}

TEST(LineReaderTest, OverlongLinesAreReportedWithTheirHeadAndSkipped) {
    // Lines far beyond the buffer, at the end of the file and in its middle.
    const std::string huge(3 * 1024 * 1024, 'x');
    const auto reads = ReadAll("S0ok\n" + huge + "\nafter\n" + "yy" + huge, 8);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[1].next, LineReader::Next::kTooLong);
    EXPECT_EQ(reads[1].text, "xxxxxxxx");
    EXPECT_EQ(reads[2].next, LineReader::Next::kLine);
    EXPECT_EQ(reads[2].text, "after");
    EXPECT_EQ(reads[2].line, 3u);
    EXPECT_EQ(reads[3].next, LineReader::Next::kTooLong);
    EXPECT_EQ(reads[3].text, "yyxxxxxx");
}

TEST(LineReaderTest, LineOfExactlyTheLimitIsALine) {
    const auto reads = ReadAll("12345678\r\n123456789\n", 8);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].next, LineReader::Next::kLine);
    EXPECT_EQ(reads[0].text, "12345678");
    EXPECT_EQ(reads[1].next, LineReader::Next::kTooLong);
}

TEST(LineReaderTest, LinesAcrossBufferRefillsComeOutWhole) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "line" + std::to_string(i) + "\n";
    const auto reads = ReadAll(content, 32);
    ASSERT_EQ(reads.size(), 20000u);
    EXPECT_EQ(reads[12345].text, "line12345");
    EXPECT_EQ(reads[19999].line, 20000u);
}

}  // namespace
}  // namespace formats
