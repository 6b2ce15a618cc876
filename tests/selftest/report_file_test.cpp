// The tool's texts that are built from parts, and the report file: GBK with CR
// LF, written through a temporary, under the name the operator chose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "selftest/report_file.h"
#include "selftest/texts.h"
#include "support/file_size_limit.h"
#include "support/odd_paths.h"
#include "support/sim_fixture.h"

namespace {

using selftest::ReportEncoding;

// Binary mode keeps CR LF as written, so callers can compare exact bytes. A file that cannot be
// opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SelfTestTexts, VoltageIsTheByteTimesTheScaleWithTwoDecimals) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "0.00V"}, {1, "0.02V"}, {53, "1.01V"}, {158, "3.01V"}, {200, "3.80V"}, {255, "4.85V"}};
    // The byte is cast for the failure message because a uint8_t would print as a character.
    for (const auto& [byte, text] : cases)
        EXPECT_EQ(selftest::VoltageText(byte), text) << int(byte);
}

TEST(SelfTestTexts, RangeLinesNameTheRangeByItsUppercaseDigit) {
    // Each range covers 0x10000 addresses and its number is the leading hex digit: 10 becomes A,
    // giving 0xA0000 ~ 0xAFFFF. Range 15 ends at 0xFFFFF.
    EXPECT_EQ(selftest::RangeLine(0), "     - 扫描 0x00000 ~ 0x0FFFF");
    EXPECT_EQ(selftest::RangePassed(10), "     - 扫描 0xA0000 ~ 0xAFFFF     正常");
    EXPECT_EQ(selftest::RangeFailed(5), "     - 扫描 0x50000 ~ 0x5FFFF     失败！");
    EXPECT_EQ(selftest::RangeLine(15), "     - 扫描 0xF0000 ~ 0xFFFFF");
    EXPECT_EQ(selftest::Stars(), std::string(97, '*'));
}

TEST(ReportFile, ChosenNamesGetTxtOnlyWhenTheyLackIt) {
    // Only the end of the name counts, in either case and with its dot. A ".txt" in the middle or
    // in a folder's name does not count, nor does a bare "txt".
    const std::pair<const char*, const char*> cases[] = {
        {"/r/report", "/r/report.txt"},
        {"/r/report.txt", "/r/report.txt"},
        {"/r/REPORT.TXT", "/r/REPORT.TXT"},
        {"/r/report.txt.bak", "/r/report.txt.bak.txt"},
        {"/r/txt", "/r/txt.txt"},
        {"/r/reporttxt", "/r/reporttxt.txt"},
        {"/r.txt/report", "/r.txt/report.txt"},
    };
    for (const auto& [chosen, saved] : cases)
        EXPECT_EQ(selftest::ReportFileName(chosen), saved) << chosen;
}

TEST(ReportFile, GbkWithCrLfReadsBackAsTheLines) {
    const std::vector<std::string> lines = {"", "检测内置闪存：", "单击“开始”按钮", "x"};
    std::string gbk;
    ASSERT_TRUE(selftest::EncodeReport(lines, ReportEncoding::Gbk, gbk));
    // Literal bytes are compared before decoding, so an encoder and decoder sharing the same
    // mistake could not pass. Every line gets its CR LF, the empty first one and the last one too.
    EXPECT_EQ(gbk,
              "\r\n"
              "\xBC\xEC\xB2\xE2\xC4\xDA\xD6\xC3\xC9\xC1\xB4\xE6\xA3\xBA\r\n"
              "\xB5\xA5\xBB\xF7\xA1\xB0\xBF\xAA\xCA\xBC\xA1\xB1\xB0\xB4\xC5\xA5\r\n"
              "x\r\n");
    std::string back;
    ASSERT_TRUE(selftest::GbkToUtf8(gbk, back));
    EXPECT_EQ(back, "\r\n检测内置闪存：\r\n单击“开始”按钮\r\nx\r\n");
    std::string utf8;
    ASSERT_TRUE(selftest::EncodeReport({"检测", ""}, ReportEncoding::Utf8, utf8));
    // UTF-8 output starts directly with the text, without a byte order mark, and has the same line
    // ends.
    EXPECT_EQ(utf8, "检测\r\n\r\n");
    std::string junk;
    EXPECT_FALSE(selftest::GbkToUtf8("\x81", junk));  // half a character
}

// A character the encoding lacks is named with its line, and no bytes are
// given: a report is never saved with characters dropped or replaced.
TEST(ReportFile, ACharacterTheEncodingLacksFailsTheWholeReport) {
    // The line counts from 0. The character is given as U+ and its code point when the text
    // decodes, and as 0x and the byte when it is not valid UTF-8.
    struct Case {
        std::vector<std::string> lines;
        ReportEncoding encoding;
        size_t line;
        const char* character;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\xFFb"
    // would be read as one escape, so the b stands in a string of its own.
    const Case cases[] = {
        {{"",
          "编程器序列号为：VB\xF0\x9F\x98\x80"
          "01",
          "x"},
         ReportEncoding::Gbk,
         1,
         "U+1F600"},
        {{"a", "b", "c", "\xED\x95\x9C"}, ReportEncoding::Gbk, 3, "U+D55C"},  // a Hangul syllable
        {{"ok",
          "a\xFF"
          "b"},
         ReportEncoding::Gbk,
         1,
         "0xFF"},
        {{"ok",
          "a\xFF"
          "b"},
         ReportEncoding::Utf8,
         1,
         "0xFF"},
        {{"\xE6\xA3"}, ReportEncoding::Utf8, 0, "0xE6"},  // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        // Starts filled so that the check below proves a failure clears the output and does not
        // merely leave it alone.
        std::string bytes = "stale";
        selftest::ReportError error;
        EXPECT_FALSE(selftest::EncodeReport(c.lines, c.encoding, bytes, &error));
        EXPECT_EQ(bytes, "");
        ASSERT_TRUE(error.unencodable.has_value());
        EXPECT_EQ(error.unencodable->line, c.line);
        EXPECT_EQ(error.unencodable->character, c.character);
    }

    // The file in place stays as it was, and no temporary is left.
    testing_support::TempFolder temp;
    const std::string path = temp.path() + "r.txt";
    // The unnamed stream closes at the end of the statement, so "old" is on disk before the report
    // is written.
    std::ofstream(path) << "old";
    selftest::ReportError error;
    EXPECT_FALSE(selftest::WriteReportFile(path, cases[0].lines, ReportEncoding::Gbk, error));
    ASSERT_TRUE(error.unencodable.has_value());
    EXPECT_EQ(error.unencodable->line, 1u);
    EXPECT_EQ(error.unencodable->character, "U+1F600");
    EXPECT_EQ(ReadFile(path), "old");
    // Directory iteration also returns names that start with a dot, so a count of 1 rules out a
    // leftover hidden temporary as well.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path()))
        ++files;
    EXPECT_EQ(files, 1u);
    // The number is printed as given, so a line at index 1, as above, is the second line and is
    // passed as 2.
    EXPECT_EQ(selftest::UnencodableText(2, "U+1F600"), "第2行有GBK字符集中没有的字符（U+1F600）");
}

TEST(ReportFile, WritesThroughANewTemporaryAndKeepsAnOldFilesMode) {
    testing_support::TempFolder temp;
    const std::string path = temp.path() + "r.txt";
    std::ofstream(path) << "old";
    // An unusual mode, so that a replacement created with common default permissions would show up
    // in the check below.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Someone's link where the first temporary would go: it is neither followed nor replaced.
    const std::string victim = temp.path() + "victim";
    std::ofstream(victim) << "untouched";
    // This has to match the writer's naming: a dot, the file name, ".tmp-", the process id and a
    // try number from 0. If that scheme changes, the link no longer stands in the way and the test
    // passes without proving anything.
    const std::string trap = temp.path() + ".r.txt.tmp-" + std::to_string(::getpid()) + "-0";
    ASSERT_EQ(::symlink(victim.c_str(), trap.c_str()), 0);

    selftest::ReportError error;
    ASSERT_TRUE(selftest::WriteReportFile(path, {"检测", "x"}, ReportEncoding::Gbk, error))
        << error.reason;
    EXPECT_EQ(ReadFile(path), "\xBC\xEC\xB2\xE2\r\nx\r\n");
    EXPECT_EQ(ReadFile(victim), "untouched");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // With number 0 taken by the link, the write has to move on to number 1; that temporary must
    // be gone once the report is in place.
    EXPECT_FALSE(
        std::ifstream(temp.path() + ".r.txt.tmp-" + std::to_string(::getpid()) + "-1").good());
}

TEST(ReportFile, AFailedWriteSaysWhyAndLeavesNothing) {
    testing_support::TempFolder temp;
    // One error object serves all three failures, so each reason checked below must have replaced
    // the one before it.
    selftest::ReportError error;
    EXPECT_FALSE(selftest::WriteReportFile(temp.path() + "missing/r.txt", {"x"},
                                           ReportEncoding::Gbk, error));
    EXPECT_EQ(error.reason, "No such file or directory");
    // A file error leaves unencodable empty; that is how a caller tells it from a character the
    // encoding lacks.
    EXPECT_FALSE(error.unencodable.has_value());
    // A regular file where the folder should be.
    std::ofstream(temp.path() + "plain") << "x";
    EXPECT_FALSE(
        selftest::WriteReportFile(temp.path() + "plain/r.txt", {"x"}, ReportEncoding::Gbk, error));
    EXPECT_EQ(error.reason, "Not a directory");
    // A folder where the file should be: refused, and no temporary made.
    ::mkdir((temp.path() + "r.txt").c_str(), 0755);
    EXPECT_FALSE(
        selftest::WriteReportFile(temp.path() + "r.txt", {"x"}, ReportEncoding::Gbk, error));
    // This wording is the tool's own, unlike the two system messages above.
    EXPECT_EQ(error.reason, "it is a folder, not a file");
    EXPECT_FALSE(
        std::ifstream(temp.path() + ".r.txt.tmp-" + std::to_string(::getpid()) + "-0").good());
}

// A write that stops part-way (here the file size limit, as a full disk would):
// false with the reason, the old file as it was, no temporary left.
TEST(ReportFile, AReportWrittenInPartIsNotSaved) {
    testing_support::TempFolder temp;
    const std::string path = temp.path() + "r.txt";
    std::ofstream(path) << "old";
    // 54 lines of 97 stars with CR LF make 54 * 99 = 5346 bytes, well past the 1000-byte limit, so
    // the write cannot complete.
    const std::vector<std::string> lines(54, std::string(97, '*'));
    selftest::ReportError error;
    const bool written = testing_support::WithFileSizeLimit(
        1000, [&] { return selftest::WriteReportFile(path, lines, ReportEncoding::Gbk, error); });
    EXPECT_FALSE(written);
    EXPECT_EQ(error.reason, "File too large");
    EXPECT_EQ(ReadFile(path), "old");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

// A link, a FIFO, a folder or a device is never replaced by a report.
TEST(ReportFile, OnlyARegularFileIsReplaced) {
    testing_support::TempFolder temp;
    const auto odd = testing_support::MakeOddPaths(temp.path(), "r", ".txt");
    // Without this an empty or short list would let the loop below pass with little or nothing
    // checked.
    ASSERT_GE(odd.size(), 4u);
    for (const auto& o : odd) {
        // Taken before the attempt, so that a refusal which still altered the path shows as a
        // difference afterwards.
        const std::string before = testing_support::Snapshot(o.path);
        selftest::ReportError error;
        EXPECT_FALSE(selftest::WriteReportFile(o.path, {"x"}, ReportEncoding::Gbk, error))
            << o.path;
        EXPECT_EQ(error.reason, o.reason);
        EXPECT_EQ(testing_support::Snapshot(o.path), before) << o.path;
    }
    // The snapshots cover the odd paths; this file beside them must also still hold its text, so
    // no write went through to it.
    EXPECT_EQ(ReadFile(temp.path() + "r-victim"), "precious");
}

}  // namespace
