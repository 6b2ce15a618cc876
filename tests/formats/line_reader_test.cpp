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

// CR, LF and CR LF each end one line, mixed as they come; a CR that is not
// followed by LF ends its line all the same. CRs left before an LF belong to
// that line end.
TEST(LineReaderTest, EveryLineEndConventionEndsALine) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"LF", "S0\nS2\nS8\n", {"S0", "S2", "S8"}},
        {"CR LF", "S0\r\nS2\r\nS8\r\n", {"S0", "S2", "S8"}},
        {"CR", "S0\rS2\rS8\r", {"S0", "S2", "S8"}},
        {"CR, last line without an end", "S0\rS2\rS8", {"S0", "S2", "S8"}},
        {"mixed", "S0\rS2\nS2\r\nS8", {"S0", "S2", "S2", "S8"}},
        {"LF CR is two ends", "S0\n\rS8\n", {"S0", "", "S8"}},
        {"CR CR LF is one end", "S0\r\r\nS8\r\r\r\n", {"S0", "S8"}},
        {"CR CR before a line is two ends", "S0\r\rS8\r", {"S0", "", "S8"}},
        {"empty lines", "\r\n\r\n\r", {"", "", ""}},
        {"a lone CR", "\r", {""}},
    };
    for (const Case& c : cases) {
        const auto reads = ReadAll(c.content, 16);
        std::vector<std::string> lines;
        for (const Read& read : reads) {
            EXPECT_EQ(read.next, LineReader::Next::kLine) << c.name;
            lines.push_back(read.text);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        if (!reads.empty()) {
            EXPECT_EQ(reads.back().line, c.lines.size()) << c.name;
        }
    }
}

// A line limit counts the characters before any line end; a line beyond it is
// reported once, and the line after it is found whatever ends the long one.
TEST(LineReaderTest, OverlongLinesEndAtAnyLineEnd) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        const std::string long_ = std::string(20, 'x');
        const auto reads = ReadAll(
            std::string("12345678") + end + "123456789" + end + long_ + end + "after" + end, 8);
        ASSERT_EQ(reads.size(), 4u) << testing::PrintToString(end);
        EXPECT_EQ(reads[0].next, LineReader::Next::kLine);
        EXPECT_EQ(reads[1].next, LineReader::Next::kTooLong);
        EXPECT_EQ(reads[2].next, LineReader::Next::kTooLong);
        EXPECT_EQ(reads[2].line, 3u);
        EXPECT_EQ(reads[3].next, LineReader::Next::kLine);
        EXPECT_EQ(reads[3].text, "after");
        EXPECT_EQ(reads[3].line, 4u);
    }
}

// A CR LF split by a refill of the buffer is still one line end, also behind an
// overlong line.
TEST(LineReaderTest, CrLfAcrossARefillIsOneLineEnd) {
    constexpr size_t kChunk = 64 * 1024;
    for (const bool overlong : {false, true}) {
        std::string content;
        while (content.size() + 40 < kChunk) content += "0123456789012345678901234567890\r\n";
        const size_t filler = kChunk - 1 - content.size();  // puts the CR at the chunk's end
        content += std::string(overlong ? filler : 0, 'y');
        if (!overlong) content += std::string(filler, 'z');
        content += "\r\nlast\r\n";
        ASSERT_EQ(content[kChunk - 1], '\r');
        ASSERT_EQ(content[kChunk], '\n');
        const auto reads = ReadAll(content, overlong ? 8 : 64);
        ASSERT_GE(reads.size(), 2u);
        EXPECT_EQ(reads[reads.size() - 2].next,
                  overlong ? LineReader::Next::kTooLong : LineReader::Next::kLine);
        EXPECT_EQ(reads.back().next, LineReader::Next::kLine);
        EXPECT_EQ(reads.back().text, "last");
        EXPECT_EQ(reads.back().line, reads.size());
    }
}

}  // namespace
}  // namespace formats
