#include "journal/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/file_lock.h"

namespace {

namespace fs = std::filesystem;

journal::Record Sample(int n = 1) {
    journal::Record r;
    r.id = journal::NewRecordId();
    r.time = "2026-12-16T06:01:02.345Z";
    r.duration_ms = 1234 + n;
    r.station = "bench-3";
    r.user = "anna";
    r.program = "kvz";
    r.version = "1.0";
    r.line = n;
    r.port_path = "/dev/ttyUSB0";
    r.serial = "SN0001";
    r.product = "R5F21134";
    r.operation = "load";
    r.image = journal::Image{"app.mot", std::string(64, 'a'), 4711, 19, "261215093007"};
    r.result_code = 0;
    r.result_text = "OK";
    return r;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void AppendBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "journal_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = journal::JournalPath(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    fs::path path_;
};

TEST(JournalJson, WritesTheFieldsInOrderOnOneLine) {
    journal::Record r = Sample();
    r.id = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(journal::ToJson(r),
              "{\"id\":\"0123456789abcdef0123456789abcdef\",\"time\":\"2026-12-16T06:01:02.345Z\","
              "\"duration_ms\":1235,\"station\":\"bench-3\",\"user\":\"anna\",\"program\":\"kvz\","
              "\"version\":\"1.0\",\"line\":1,\"port_path\":\"/dev/ttyUSB0\",\"serial\":\"SN0001\","
              "\"product\":\"R5F21134\",\"operation\":\"load\",\"image\":{\"name\":\"app.mot\","
              "\"sha256\":\"" +
                  std::string(64, 'a') +
                  "\",\"size\":4711,\"pages\":19,\"stamp\":\"261215093007\"},\"result_code\":0,"
                  "\"result_text\":\"OK\"}");
    r.image.reset();
    EXPECT_NE(journal::ToJson(r).find("\"image\":null,"), std::string::npos);
}

TEST(JournalJson, EveryFieldSurvivesTheRoundTrip) {
    journal::Record r = Sample(7);
    // Quotes, control codes, UTF-8 and extreme numbers.
    r.result_text = "E3: \"Verify\" failed\n\tat 0x1000 \\ 校验";
    r.duration_ms = -1;
    r.result_code = -2147483647 - 1;
    r.image->size = 18446744073709551615u;
    r.image->pages = 4294967295u;
    const std::string line = journal::ToJson(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = journal::FromJson(line);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(journal::ToJson(*back), line);
    EXPECT_EQ(back->result_text, r.result_text);
    EXPECT_EQ(back->image->size, r.image->size);
    EXPECT_EQ(back->image->stamp, "261215093007");

    // A line of an earlier program has no stamp: it reads, the stamp unknown.
    std::string older = line;
    const std::string stamp = ",\"stamp\":\"261215093007\"";
    ASSERT_NE(older.find(stamp), std::string::npos);
    older.erase(older.find(stamp), stamp.size());
    const auto old = journal::FromJson(older);
    ASSERT_TRUE(old) << old.error().Message();
    ASSERT_TRUE(old->image);
    EXPECT_EQ(old->image->stamp, "");
    EXPECT_EQ(old->image->pages, r.image->pages);

    r.image.reset();
    const auto without = journal::FromJson(journal::ToJson(r));
    ASSERT_TRUE(without) << without.error().Message();
    EXPECT_FALSE(without->image);
    // No job and no board: the line has neither key, as before jobs.
    EXPECT_EQ(line.find("\"job\""), std::string::npos);
    EXPECT_EQ(line.find("\"board\""), std::string::npos);
}

TEST(JournalJson, AJobRunKeepsItsJobAndBoardAfterTheResult) {
    journal::Record r = Sample();
    r.job = journal::JobRef{"Door unit", "B", std::string(64, 'c')};
    r.board = "DU-000417 \"x\"";
    const std::string line = journal::ToJson(r);
    EXPECT_NE(line.find("\"result_text\":\"OK\",\"job\":{\"name\":\"Door unit\",\"revision\":"
                        "\"B\",\"sha256\":\"" +
                        std::string(64, 'c') + "\"},\"board\":\"DU-000417 \\\"x\\\"\"}"),
              std::string::npos)
        << line;
    const auto back = journal::FromJson(line);
    ASSERT_TRUE(back) << back.error().Message();
    ASSERT_TRUE(back->job);
    EXPECT_EQ(back->job->name, "Door unit");
    EXPECT_EQ(back->job->revision, "B");
    EXPECT_EQ(back->job->sha256, std::string(64, 'c'));
    EXPECT_EQ(back->board, r.board);
    EXPECT_EQ(journal::ToJson(*back), line);

    // Half a job names none: such a line is no record.
    const std::string head =
        "{\"id\":\"0123456789abcdef0123456789abcdef\",\"time\":"
        "\"2026-12-16T06:01:02.345Z\",\"operation\":\"epv\",";
    for (const std::string& job : std::vector<std::string>{
             "\"job\":{\"name\":\"A\"}", "\"job\":{\"sha256\":\"" + std::string(64, 'c') + "\"}",
             "\"job\":{\"name\":\"A\",\"sha256\":\"ABC\"}", "\"job\":\"A\"", "\"board\":7"})
        EXPECT_FALSE(journal::FromJson(head + job + "}")) << job;
}

// The modify-time bytes of a load header: printable ones as they are, any other
// byte turns all twelve into hex, so that none is lost and the forms never meet.
TEST(JournalStamp, KeepsTheTwelveBytesExactly) {
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"261215093007", "261215093007"},
        {"2612 5,9\"007", "2612 5,9\"007"},
        {std::string("26121509\0\0\0\0", 12), "0x323631323135303900000000"},
        {std::string(12, '\xff'), "0xffffffffffffffffffffffff"},
        {"0x1215093007", "0x1215093007"},
    };
    for (const auto& c : cases) EXPECT_EQ(journal::StampText(c.bytes), c.text) << c.text;
}

// A byte that is not part of a UTF-8 character becomes the character of its value
// (base/utf8_text.h), written as UTF-8 like any other; control codes are escaped.
TEST(JournalJson, ABrokenByteIsWrittenAsItsValueAndTheLineStaysUtf8) {
    journal::Record r = Sample();
    r.serial = std::string("S\xff\xc3", 3);
    r.image->name = "a\xed\xa0\x80\t\x01.mot";
    const std::string line = journal::ToJson(r);
    EXPECT_NE(line.find("\"serial\":\"S\xc3\xbf\xc3\x83\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"name\":\"a\xc3\xad\xc2\xa0\xc2\x80\\t\\u0001.mot\""), std::string::npos)
        << line;
    const auto back = journal::FromJson(line);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->serial, "S\xc3\xbf\xc3\x83");
    EXPECT_EQ(back->image->name, "a\xc3\xad\xc2\xa0\xc2\x80\t\x01.mot");
}

// Lines as the writer before the JSON library wrote them (a load and an E.P.V line of
// kvz, a garbled serial number, a file name with a quote, a backslash, ED A0 80 and a
// tab): they read with the values they were written with, and the same record written
// today has the same fields, in the same order, with the same values.
TEST(JournalJson, LinesOfTheEarlierWriterStillRead) {
    const std::string lines[] = {
        R"j({"id":"5956449166d1a47fe3a01c138b439f8a","time":"2026-12-18T02:00:20.429Z","duration_ms":124,"station":"bench \"3\"\\x","user":"root","program":"kvz","version":"1.0","line":1,"port_path":"1-1.1","serial":"S\u00ff\u00c3N-Ü1","product":"OV10D116FP","operation":"load","image":{"name":"q\"b\\\u00ed\u00a0\u0080\u0009.mot","sha256":"fe2f068e735879eb3b362be5643f8105ac0191d00de840022f9a9a637a3062d3","size":1470,"pages":2,"stamp":"261218020018"},"result_code":0,"result_text":"Load successfully"})j",
        R"j({"id":"a9fe451218d3bd2edd55b34f49188a23","time":"2026-12-18T02:00:26.038Z","duration_ms":103,"station":"bench \"3\"\\x","user":"root","program":"kvz","version":"1.0","line":1,"port_path":"1-1.1","serial":"S\u00ff\u00c3N-Ü1","product":"OV10D116FP","operation":"epv","image":{"name":"q\"b\\\u00ed\u00a0\u0080.mot","sha256":"","size":1470,"pages":2,"stamp":"261218020018"},"result_code":50,"result_text":"Break during connecting! / No target detected"})j",
    };
    const auto load = journal::FromJson(lines[0]);
    ASSERT_TRUE(load) << load.error().Message();
    EXPECT_EQ(load->id, "5956449166d1a47fe3a01c138b439f8a");
    EXPECT_EQ(load->duration_ms, 124);
    EXPECT_EQ(load->station, "bench \"3\"\\x");
    EXPECT_EQ(load->line, 1);
    EXPECT_EQ(load->serial, "S\u00ff\u00c3N-\u00dc1");
    EXPECT_EQ(load->operation, "load");
    ASSERT_TRUE(load->image);
    EXPECT_EQ(load->image->name, "q\"b\\\u00ed\u00a0\u0080\t.mot");
    EXPECT_EQ(load->image->sha256,
              "fe2f068e735879eb3b362be5643f8105ac0191d00de840022f9a9a637a3062d3");
    EXPECT_EQ(load->image->size, 1470u);
    EXPECT_EQ(load->image->pages, 2u);
    EXPECT_EQ(load->image->stamp, "261218020018");
    EXPECT_EQ(load->result_code, 0);
    EXPECT_EQ(load->result_text, "Load successfully");

    const auto epv = journal::FromJson(lines[1]);
    ASSERT_TRUE(epv) << epv.error().Message();
    EXPECT_EQ(epv->operation, "epv");
    EXPECT_EQ(epv->serial, load->serial);
    EXPECT_EQ(epv->image->sha256, "");
    EXPECT_EQ(epv->result_code, 50);
    EXPECT_EQ(epv->result_text, "Break during connecting! / No target detected");

    // Written again: the keys in the same order, each value of the same type and text.
    for (const auto& line : lines) {
        const auto record = journal::FromJson(line);
        ASSERT_TRUE(record) << record.error().Message();
        const std::string again = journal::ToJson(*record);
        EXPECT_EQ(again.find('\n'), std::string::npos);
        const auto reread = journal::FromJson(again);
        ASSERT_TRUE(reread) << reread.error().Message();
        EXPECT_EQ(journal::ToJson(*reread), again);
        // The earlier writer escaped every byte below 0x20 and above the ASCII range
        // that was no UTF-8; today's spells the same characters as UTF-8 and short
        // escapes. Undo both spellings: what is left must be the same line.
        const auto plain = [](std::string text) {
            const std::pair<std::string, std::string> same[] = {
                {"\\u00ff", "\u00ff"}, {"\\u00c3", "\u00c3"}, {"\\u00ed", "\u00ed"},
                {"\\u00a0", "\u00a0"}, {"\\u0080", "\u0080"}, {"\\u0009", "\\t"}};
            for (const auto& [from, to] : same) {
                for (size_t at; (at = text.find(from)) != std::string::npos;)
                    text.replace(at, from.size(), to);
            }
            return text;
        };
        EXPECT_EQ(plain(again), plain(line));
    }
}

TEST(JournalJson, RefusesWhatIsNoWholeRecord) {
    const std::string whole = journal::ToJson(Sample());
    const std::string id = "\"id\":\"0123456789abcdef0123456789abcdef\"";
    const std::string time = "\"time\":\"2026-12-16T06:01:02.345Z\"";
    const struct {
        std::string line;
        const char* why;
    } cases[] = {
        {whole.substr(0, whole.size() - 1), "cut before its last brace"},
        {whole.substr(0, whole.size() / 2), "cut in the middle"},
        {whole.substr(0, whole.find("\"image\"")), "cut after a comma"},
        {"", "empty"},
        {"{}", "no fields"},
        {"{" + time + ",\"operation\":\"load\"}", "no id"},
        {"{\"id\":\"0123\"," + time + ",\"operation\":\"load\"}", "id too short"},
        {"{\"id\":\"0123456789ABCDEF0123456789ABCDEF\"," + time + ",\"operation\":\"load\"}",
         "id upper case"},
        {"{" + id + ",\"time\":\"2026-02-31T06:01:02.345Z\",\"operation\":\"load\"}",
         "no such date"},
        {"{" + id + ",\"time\":\"2026-12-16 06:01:02\",\"operation\":\"load\"}",
         "time not in the record's form"},
        {"{" + id + "," + time + "}", "no operation"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"line\":1.5}", "fraction"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"line\":4294967296}",
         "line out of range"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"line\":01}", "leading zero"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"line\":\"1\"}", "line as text"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"user\":\"a\x01\"}", "raw control code"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"user\":\"\\ud800\"}", "lone surrogate"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"user\":\"\xff\"}", "not UTF-8"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"image\":{\"sha256\":\"abc\"}}",
         "short digest"},
        {"{" + id + "," + time + ",\"operation\":\"load\",\"operation\":\"erase\"}", "key twice"},
        {"{" + id + "," + time + ",\"operation\":\"load\"} x", "text after"},
        {"{" + id + "," + time + ",\"operation\":\"load\"}{" + id + "}",
         "two records run together"},
    };
    for (const auto& c : cases) {
        const auto refused = journal::FromJson(c.line);
        ASSERT_FALSE(refused) << c.why;
        EXPECT_FALSE(refused.error().what.empty()) << c.why;
    }
    // A key of a later program is passed over; blanks around are fine.
    const auto later =
        journal::FromJson(" {" + id + "," + time +
                          ",\"operation\":\"load\",\"extra\":{\"a\":[1,-2.5e3,true,null,\"x\"]}} ");
    EXPECT_TRUE(later) << later.error().Message();
}

TEST(JournalTime, FormatsAndParsesUtc) {
    using namespace std::chrono;
    const auto when =
        sys_days(year(2026) / 12 / 16) + hours(6) + minutes(1) + seconds(2) + milliseconds(345);
    EXPECT_EQ(journal::FormatTime(when), "2026-12-16T06:01:02.345Z");
    EXPECT_EQ(journal::ParseTime("2026-12-16T06:01:02.345Z"), when);
    EXPECT_EQ(journal::ParseTime("2026-12-16"), sys_days(year(2026) / 12 / 16));
    EXPECT_EQ(journal::ParseTime("2026-12-16 06:01"),
              sys_days(year(2026) / 12 / 16) + hours(6) + minutes(1));
    EXPECT_EQ(journal::ParseTime("2026-12-16T06:01:02Z"),
              sys_days(year(2026) / 12 / 16) + hours(6) + minutes(1) + seconds(2));
    for (const char* bad :
         {"", "2026", "2026-13-01", "2026-02-29", "2026-12-16T24:00", "2026-12-16T06",
          "2026-12-16T06:01:02.3", "16.12.2026", "2026-12-16x"}) {
        EXPECT_FALSE(journal::ParseTime(bad)) << bad;
    }
    // Years the system clock can not hold are no time to it (and no overflow on
    // the way, which the sanitizer build would report).
    for (const char* far : {"0000-01-01T00:00:00.000Z", "1000-06-01", "9999-12-31T23:59:59Z"})
        EXPECT_FALSE(journal::ParseTime(far)) << far;
    EXPECT_TRUE(journal::ParseTime("1700-01-01"));
    EXPECT_TRUE(journal::ParseTime("2200-01-01"));
}

TEST(JournalId, IsRandomLowerHex) {
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        const std::string id = journal::NewRecordId();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
}

// A reader that looks for a pair in the text finds every record that has it,
// however its value is escaped, and reads no other line.
TEST_F(JournalTest, AWantedPairIsFoundAsTheWriterWroteIt) {
    const std::vector<std::string> serials = {"VB1",    "VB\"1",  "VB\\1",
                                              "VB\x01", "VB\xff", "VB1\xc3\xa9"};
    for (const auto& serial : serials) {
        journal::Record r = Sample();
        r.serial = serial;
        r.board = "b-" + serial;
        ASSERT_TRUE(journal::Append(path_, r).ok());
    }
    ASSERT_TRUE(journal::Append(path_, Sample()).ok());  // another programmer's ("SN0001")
    for (const auto& serial : serials) {
        SCOPED_TRACE(serial);
        std::vector<std::string> found;
        int asked = 0;
        journal::RecordSink sink{
            [&](journal::Record&& r, std::uint64_t) { found.push_back(r.serial); }, {}, {}};
        const std::string serialPair = journal::JsonPair("serial", serial);
        const std::string boardPair = journal::JsonPair("board", "b-" + serial);
        sink.wanted = [&](std::string_view line) {
            ++asked;
            return line.find(serialPair) != std::string_view::npos &&
                   line.find(boardPair) != std::string_view::npos;
        };
        journal::Read(path_, 0, sink);
        EXPECT_EQ(asked, static_cast<int>(serials.size()) + 1);
        ASSERT_EQ(found.size(), 1u);
        // What was written, read back: a byte that is no UTF-8 is kept as the writer keeps it.
        EXPECT_EQ(journal::JsonPair("serial", found[0]), serialPair);
    }
}

TEST_F(JournalTest, AppendsLinesThatReadBackWithTheirEnds) {
    EXPECT_EQ(path_.filename(), "Orva Family Brisko Journal.jsonl");
    // No journal yet: no records, nothing to warn about.
    auto empty = journal::Read(path_);
    EXPECT_TRUE(empty.records.empty());
    EXPECT_TRUE(empty.warnings.empty());

    const journal::Record a = Sample(1), b = Sample(2);
    ASSERT_TRUE(journal::Append(path_, a).ok());
    ASSERT_TRUE(journal::Append(path_, b).ok());
    const std::string text = Slurp(path_);
    EXPECT_EQ(text, journal::ToJson(a) + "\n" + journal::ToJson(b) + "\n");

    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const auto all = journal::Read(path_);
    EXPECT_TRUE(all.warnings.empty());
    ASSERT_EQ(all.records.size(), 2u);
    EXPECT_EQ(all.records[0].id, a.id);
    EXPECT_EQ(all.records[1].id, b.id);
    ASSERT_EQ(all.end_offsets.size(), 2u);
    EXPECT_EQ(all.end_offsets[0], journal::ToJson(a).size() + 1);
    EXPECT_EQ(all.end_offsets[1], text.size());

    // Reading on from an end gives what came after it.
    const auto rest = journal::Read(path_, all.end_offsets[0]);
    ASSERT_EQ(rest.records.size(), 1u);
    EXPECT_EQ(rest.records[0].id, b.id);
    EXPECT_EQ(rest.end_offsets[0], text.size());
    EXPECT_TRUE(journal::Read(path_, text.size()).records.empty());
}

TEST_F(JournalTest, ALineCutShortIsSkippedWithAWarningAndNothingAfterItIsLost) {
    const journal::Record a = Sample(1), b = Sample(2), c = Sample(3);
    ASSERT_TRUE(journal::Append(path_, a).ok());
    // A power loss cut the next line short: no line end after it.
    const std::string torn = journal::ToJson(Sample(9));
    AppendBytes(path_, torn.substr(0, 40));
    ASSERT_TRUE(journal::Append(path_, b).ok());
    // The torn line got its line end: the record after it is a line of its own.
    EXPECT_EQ(Slurp(path_),
              journal::ToJson(a) + "\n" + torn.substr(0, 40) + "\n" + journal::ToJson(b) + "\n");
    // Garbage in the middle, and a torn last line that the next append has not ended yet.
    AppendBytes(path_, "\x01\x02 not json\n\n" + journal::ToJson(c) + "\n" + torn.substr(0, 77));

    const auto read = journal::Read(path_);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].id, a.id);
    EXPECT_EQ(read.records[1].id, b.id);
    EXPECT_EQ(read.records[2].id, c.id);
    ASSERT_EQ(read.warnings.size(), 3u);
    EXPECT_NE(read.warnings[0].find("line 2"), std::string::npos) << read.warnings[0];
    EXPECT_NE(read.warnings[1].find("line 4"), std::string::npos) << read.warnings[1];
    EXPECT_NE(read.warnings[2].find("line 7"), std::string::npos) << read.warnings[2];
    EXPECT_NE(read.warnings[0].find("skipped"), std::string::npos) << read.warnings[0];
}

TEST_F(JournalTest, AWholeLastRecordWithoutItsLineEndCounts) {
    const journal::Record a = Sample(1), b = Sample(2);
    AppendBytes(path_, journal::ToJson(a));
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    auto read = journal::Read(path_);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.end_offsets[0], journal::ToJson(a).size());
    ASSERT_TRUE(journal::Append(path_, b).ok());
    // Read on from there: the line end the append added is no record and no warning.
    read = journal::Read(path_, read.end_offsets[0]);
    EXPECT_TRUE(read.warnings.empty());
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].id, b.id);
}

TEST_F(JournalTest, AnOverlongLineIsSkippedWithoutHoldingIt) {
    AppendBytes(path_, std::string(200000, 'x') + "\n" + journal::ToJson(Sample()) + "\n");
    const auto read = journal::Read(path_);
    EXPECT_EQ(read.records.size(), 1u);
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_NE(read.warnings[0].find("line 1"), std::string::npos) << read.warnings[0];
}

TEST_F(JournalTest, RefusesALinkAndAFileOthersMayRead) {
    const fs::path elsewhere = dir_ / "elsewhere.jsonl";
    AppendBytes(elsewhere, "");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
    fs::create_symlink(elsewhere, path_);
    // Why the append was refused; empty when it was not.
    const auto refusal = [&] {
        const base::Status appended = journal::Append(path_, Sample());
        return appended ? std::string() : appended.error().Message();
    };
    std::string error = refusal();
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(elsewhere), 0u);
    const auto read = journal::Read(path_);
    EXPECT_TRUE(read.records.empty());
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_NE(read.warnings[0].find("symbolic link"), std::string::npos);

    fs::remove(path_);
    AppendBytes(path_, "");
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    error = refusal();
    EXPECT_NE(error.find("mode 0644"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(path_), 0u);

    fs::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    error = refusal();
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(journal::Read(path_).warnings.empty());
}

// Records another user wrote, or could have changed, are not shown nor sent: the
// journal is refused naming it.
TEST_F(JournalTest, AJournalOthersMayChangeIsNotRead) {
    ASSERT_TRUE(journal::Append(path_, Sample()));
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* says;
    };
    const Case cases[] = {{0620, ::geteuid(), "its group may write it (mode 0620)"},
                          {0600, 65534, "another user owns it"}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
        if (c.owner != ::geteuid() && ::chown(path_.c_str(), c.owner, 65534) != 0) continue;
        const auto read = journal::Read(path_);
        EXPECT_TRUE(read.records.empty()) << c.says;
        ASSERT_EQ(read.warnings.size(), 1u) << c.says;
        EXPECT_EQ(read.warnings[0], path_.string() + ": refused, " + c.says + "; not read");
        ASSERT_EQ(::chown(path_.c_str(), ::geteuid(), ::getegid()), 0);
    }
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    EXPECT_EQ(journal::Read(path_).records.size(), 1u);
}

TEST_F(JournalTest, WaitsForTheLockOfAnotherAppender) {
    // Another program holds the lock for a while (a process of its own: a lock is
    // per open, and a forked copy of it would be held on by the child).
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        base::FileLock lock;
        if (!lock.TryLock(path_.string(), nullptr)) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::usleep(300 * 1000);
        // Nothing may have been written while the lock was held.
        ::_exit(fs::exists(path_) ? 2 : 0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(journal::Append(path_, Sample(5)).ok());
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no lock, 2: written under another's lock";
    EXPECT_EQ(journal::Read(path_).records.size(), 1u);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(JournalTest, ConcurrentAppendersInterleaveWholeLines) {
    constexpr int kProcesses = 4, kEach = 25;
    pid_t children[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            for (int i = 0; i < kEach; ++i) {
                if (!journal::Append(path_, Sample(p * 100 + i))) ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto read = journal::Read(path_);
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_EQ(read.records.size(), static_cast<std::size_t>(kProcesses * kEach));
}

}  // namespace
