// kvz journal's filters and outputs, and kvz stats's sums, over a journal written
// record by record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "journal/journal.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::KvzRun;

class JournalCommandTest : public testing::Test {
protected:
    // A record of `operation` on line `line` at `time`, its id "0...0<n>".
    journal::Record Make(int n, const char* time, int line, const char* operation, int code,
                         const char* product = "OV10A116SP", const char* sha = "ab12") {
        journal::Record r;
        char id[40];
        std::snprintf(id, sizeof id, "%032d", n);
        r.id = id;
        r.time = time;
        r.duration_ms = 1000 * n;
        r.station = "bench-3";
        r.user = "anna";
        r.program = "kvz";
        r.version = "1.0";
        r.line = line;
        r.serial = "VB00000" + std::to_string(line);
        r.product = product;
        r.operation = operation;
        r.image = journal::Image{
            "app.mot", std::string(sha) + std::string(64 - std::strlen(sha), '0'), 4711, 3, ""};
        r.result_code = code;
        r.result_text = code ? "E3, \"Verify\" error" : "OK";
        return r;
    }
    void Write(const std::vector<journal::Record>& records) {
        for (const auto& r : records) {
            const base::Status appended = journal::Append(journal::JournalPath(folder), r);
            ASSERT_TRUE(appended) << appended.error().Message();
        }
    }
    KvzRun Run(const std::string& command, std::vector<std::string> args, bool json = false) {
        return testing_support::Kvz({"", folder, nullptr}, command, std::move(args), json);
    }
    // The record numbers a --json run printed.
    std::vector<int> Numbers(const KvzRun& run) {
        std::vector<int> numbers;
        size_t at = 0;
        for (size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
            const auto r = journal::FromJson(std::string_view(run.out).substr(at, end - at));
            EXPECT_TRUE(r) << r.error().Message();
            if (r) numbers.push_back(std::stoi(r->id));
        }
        return numbers;
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
};

TEST_F(JournalCommandTest, FiltersSelectTheRecords) {
    journal::Record two = Make(2, "2026-12-16T06:00:00.000Z", 1, "epv", 0);
    journal::Record three = Make(3, "2026-12-16T06:00:01.000Z", 2, "epv", 3);
    two.job = journal::JobRef{"Door", "A", std::string(64, 'd')};
    three.job = journal::JobRef{"Door unit", "A", std::string(64, 'e')};
    two.board = "DU-1";
    three.board = "DU-12";
    Write({Make(1, "2026-12-15T23:59:59.999Z", 1, "load", 0), two, three,
           Make(4, "2026-12-16T12:00:00.000Z", 2, "program", 0, "OV10D116FP", "cd34"),
           Make(5, "2026-12-17T00:00:00.000Z", 1, "erase", 1, "OV10D116FP")});
    const struct {
        std::vector<std::string> args;
        std::vector<int> expected;
    } cases[] = {
        {{}, {1, 2, 3, 4, 5}},
        {{"--since", "2026-12-16"}, {2, 3, 4, 5}},
        {{"--until", "2026-12-16"}, {1, 2, 3, 4}},  // a date alone: the whole day
        {{"--since", "2026-12-16", "--until", "2026-12-16"}, {2, 3, 4}},
        {{"--since", "2026-12-16T06:00:01"}, {3, 4, 5}},
        {{"--until", "2026-12-16T06:00:01"}, {1, 2}},
        {{"--programmer", "2"}, {3, 4}},
        {{"--programmer", "02"}, {3, 4}},
        {{"--programmer", "VB000001"}, {1, 2, 5}},
        {{"--product", "ov10d116fp"}, {4, 5}},
        {{"--failed"}, {3, 5}},
        {{"--image", "CD3"}, {4}},
        {{"--image", "ab12000"}, {1, 2, 3, 5}},
        {{"--failed", "--programmer", "1"}, {5}},
        {{"--job", "Door"}, {2}},  // the whole name, not its start
        {{"--job", "Door unit"}, {3}},
        {{"--board", "DU-1"}, {2}},
        {{"--board", "DU-12", "--job", "Door unit"}, {3}},
        {{"--board", "DU-12", "--job", "Door"}, {}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const KvzRun run = Run("journal", c.args, true);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(Numbers(run), c.expected);
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--since", "yesterday"},
                                                {"--until", "2026-02-30"},
                                                {"--image", "xyz"},
                                                {"--csv", "--json"},
                                                {"--job", ""},
                                                {"--board", ""},
                                                {"extra"}}) {
        const KvzRun run = Run("journal", bad, bad.size() == 2 && bad[1] == "--json");
        EXPECT_EQ(run.exit, 2) << bad[0];
    }
}

// An E.P.V line's SHA-256 is that of the load its store holds: the same name, size,
// pages and stamp (where both have one), and no failed load or self-test since. A
// firmware update leaves the store alone.
TEST_F(JournalCommandTest, AnEpvLineTakesTheDigestOfTheLoadItsStoreHolds) {
    struct Step {
        const char* operation;
        int code;
        const char* stamp;  // nullptr: no image
    };
    const struct {
        const char* name;
        std::vector<Step> steps;  // the last an E.P.V line
        bool known;
    } cases[] = {
        {"same stamp", {{"load", 0, "261215093007"}, {"epv", 0, "261215093007"}}, true},
        {"other stamp", {{"load", 0, "261215093007"}, {"epv", 0, "261215093008"}}, false},
        {"load of an earlier program", {{"load", 0, ""}, {"epv", 0, "261215093007"}}, true},
        {"self-test since",
         {{"load", 0, "261215093007"}, {"selftest", 0, nullptr}, {"epv", 0, "261215093007"}},
         false},
        {"failed load since",
         {{"load", 0, "261215093007"}, {"load", 1, "261215093007"}, {"epv", 0, "261215093007"}},
         false},
        {"firmware update since",
         {{"load", 0, "261215093007"}, {"firmware", 0, "0x00"}, {"epv", 0, "261215093007"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(journal::JournalPath(folder));
        std::vector<journal::Record> records;
        for (const Step& step : c.steps) {
            char time[32];
            std::snprintf(time, sizeof time, "2026-12-16T06:00:%02zu.000Z", records.size());
            journal::Record r =
                Make(static_cast<int>(records.size()) + 1, time, 1, step.operation, step.code);
            if (!step.stamp) {
                r.image.reset();
            } else {
                r.image->stamp = step.stamp;
                if (std::string(step.operation) == "epv") r.image->sha256.clear();
                if (std::string(step.operation) == "firmware") r.image->name = "fw.mot";
            }
            records.push_back(r);
        }
        Write(records);
        const KvzRun run = Run("journal", {}, true);
        ASSERT_EQ(run.exit, 0) << run.err;
        const size_t last = run.out.rfind('\n', run.out.size() - 2);
        const auto epv = journal::FromJson(
            std::string_view(run.out).substr(last == std::string::npos ? 0 : last + 1));
        ASSERT_TRUE(epv) << epv.error().Message() << run.out;
        ASSERT_TRUE(epv->image) << run.out;
        EXPECT_EQ(epv->image->sha256, c.known ? records.front().image->sha256 : "") << run.out;
    }
}

TEST_F(JournalCommandTest, TableAndCsvShowEveryRecord) {
    Write({Make(1, "2026-12-16T06:00:00.000Z", 1, "epv", 0),
           Make(2, "2026-12-16T06:00:01.000Z", 2, "epv", 3)});
    const KvzRun table = Run("journal", {});
    ASSERT_EQ(table.exit, 0) << table.err;
    EXPECT_EQ(table.out.rfind("TIME (UTC)", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("2026-12-16T06:00:01.000Z bench-3      02  VB000002   epv"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("ab1200000000 -                3      2.000 s  E3, \"Verify\" error"),
              std::string::npos)
        << table.out;

    const KvzRun csv = Run("journal", {"--csv"});
    ASSERT_EQ(csv.exit, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("id,time,duration_ms,station,", 0), 0u);
    EXPECT_NE(csv.out.find(",epv,app.mot,ab12" + std::string(60, '0') +
                           ",4711,3,,3,\"E3, \"\"Verify\"\" error\",,,,\r\n"),
              std::string::npos)
        << csv.out;
}

TEST_F(JournalCommandTest, ATornLineIsSkippedWithAWarningAndTheRestShown) {
    Write({Make(1, "2026-12-16T06:00:00.000Z", 1, "epv", 0)});
    std::ofstream(journal::JournalPath(folder), std::ios::app) << "{\"id\":\"00";
    Write({Make(2, "2026-12-16T06:00:01.000Z", 2, "epv", 0)});
    const KvzRun run = Run("journal", {}, true);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(Numbers(run), (std::vector<int>{1, 2}));
    EXPECT_NE(
        run.err.find("kvz journal: warning: Orva Family Brisko Journal.jsonl line 2: skipped"),
        std::string::npos)
        << run.err;
}

TEST_F(JournalCommandTest, StatsSumUpAndNameAProgrammerBelowTheOthers) {
    std::vector<journal::Record> records;
    int n = 0;
    // Lines 1 and 2 pass 6 of 6, line 3 passes 3 of 6; loads and erases do not count.
    for (int round = 0; round < 6; ++round) {
        for (int line = 1; line <= 3; ++line) {
            const bool fails = line == 3 && round % 2 == 1;
            records.push_back(Make(++n, "2026-12-16T06:00:00.000Z", line, "epv", fails ? 3 : 0,
                                   "OV10A116SP", line == 1 ? "ab12" : "cd34"));
            // Lines 2 and 3 run the job "Door", revision B.
            if (line > 1) records.back().job = journal::JobRef{"Door", "B", std::string(64, 'd')};
        }
    }
    records.push_back(Make(++n, "2026-12-16T07:00:00.000Z", 3, "load", 1));
    records.push_back(Make(++n, "2026-12-18T07:00:00.000Z", 3, "epv", 1));
    Write(records);
    const KvzRun run = Run("stats", {"--until", "2026-12-17"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("Boards run (E.P.V lines and on-line programs): 18\n"),
              std::string::npos)
        << run.out;
    // Durations of line 1: records 1, 4, 7, 10, 13, 16 s: median 8.5 s.
    EXPECT_NE(run.out.find("bench-3      01  VB000001        6      6      0  100.0%    8.500 s"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("bench-3      03  VB000003        6      3      3   50.0%   10.500 s"),
              std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("app.mot              cd3400000000     4711     12      9      3   75.0%"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Below the others: No.03 VB000003 on bench-3: yield 50.0%, the others "
                           "100.0%"),
              std::string::npos)
        << run.out;

    EXPECT_NE(
        run.out.find(
            "Per job\nJOB                  REVISION   SHA-256        RUNS   PASS   "
            "FAIL   YIELD     MEDIAN\nDoor                 B          dddddddddddd     12      9"
            "      3   75.0%"),
        std::string::npos)
        << run.out;
    const KvzRun door = Run("stats", {"--job", "Door", "--until", "2026-12-17"});
    EXPECT_NE(door.out.find("Boards run (E.P.V lines and on-line programs): 12\n"),
              std::string::npos)
        << door.out;
    EXPECT_EQ(door.out.find("VB000001"), std::string::npos) << door.out;

    // Too few runs name nobody.
    const KvzRun few = Run("stats", {"--since", "2026-12-18"});
    EXPECT_EQ(few.out.find("Below the others"), std::string::npos) << few.out;
    const KvzRun json = Run("stats", {}, true);
    EXPECT_NE(json.out.find("\"below_the_others\": [\"No.03 VB000003 on bench-3"),
              std::string::npos)
        << json.out;
}

// A text cell that a spreadsheet would take for a formula is written as text: a
// single quote first, inside the quotes; every text column is guarded.
TEST_F(JournalCommandTest, CsvCellsThatLookLikeFormulasAreText) {
    const struct {
        const char* text;
        const char* cell;
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1+1", "\"'+1+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=1", "\"'\\x09=1\""},
        {"\r=1", "\"'\\x0d=1\""},
        {"a=1", "a=1"},  // not first: no formula
    };
    int n = 0;
    for (const auto& c : cases) {
        journal::Record r = Make(++n, "2026-12-16T06:00:00.000Z", 1, "epv", 0);
        r.image->name = c.text;
        r.station = c.text;
        r.result_text = c.text;
        r.board = c.text;
        Write({r});
    }
    const KvzRun csv = Run("journal", {"--csv"});
    ASSERT_EQ(csv.exit, 0) << csv.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = csv.out.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(csv.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << csv.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].cell);
        const std::string cell = cases[i].cell;
        const std::string& line = lines[i + 1];
        // station (the fourth column), image name, result text and board ID (the last).
        EXPECT_NE(line.find("," + cell + ",anna,"), std::string::npos) << line;
        EXPECT_NE(line.find(",epv," + cell + ",ab12"), std::string::npos) << line;
        const std::string end = "," + cell + ",,,," + cell;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << line;
    }
}

// Durations at the ends of their range: a median without overflow, negative ones
// shown with their sign once.
TEST_F(JournalCommandTest, DurationsAtTheEndsOfTheirRangeAreShownAsTheyAre) {
    constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
    journal::Record a = Make(1, "2026-12-16T06:00:00.000Z", 1, "epv", 0);
    journal::Record b = Make(2, "2026-12-16T06:00:01.000Z", 1, "epv", 0);
    journal::Record c = Make(3, "2026-12-16T06:00:02.000Z", 2, "epv", 0, "OV10A116SP", "cd34");
    a.duration_ms = kLongest;
    b.duration_ms = kLongest - 2;
    c.duration_ms = -1500;
    Write({a, b, c});

    const KvzRun stats = Run("stats", {});
    ASSERT_EQ(stats.exit, 0) << stats.err;
    EXPECT_NE(stats.out.find(" 9223372036854775.806 s\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("  -1.500 s\n"), std::string::npos) << stats.out;
    const KvzRun json = Run("stats", {}, true);
    EXPECT_NE(json.out.find("\"median_ms\": 9223372036854775806}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"median_ms\": -1500}"), std::string::npos) << json.out;

    const KvzRun table = Run("journal", {});
    ASSERT_EQ(table.exit, 0) << table.err;
    EXPECT_NE(table.out.find(" 9223372036854775.807 s  OK\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" -1.500 s  OK\n"), std::string::npos) << table.out;
}

// Control codes a record holds (a garbled serial, a file name, a result text) reach
// the terminal escaped, never as codes it acts on.
TEST_F(JournalCommandTest, ControlCodesOfARecordAreShownEscaped) {
    journal::Record r = Make(1, "2026-12-16T06:00:00.000Z", 1, "epv", 0);
    r.station = "b\x1b[2J";
    r.serial = "VB\x07\x7f";
    r.product =
        "P\xc2\x9b"
        "31m";  // C1 CSI
    r.image->name =
        "a\xe2\x80\xae"
        "tom.exe";  // right-to-left override
    r.result_text = "\x1b]0;owned\x07\r\n";
    journal::Record other = r;  // not a board's run: kvz journal shows it, kvz stats not
    other.id.back() = '2';
    other.operation = "epv\x1b[8m";
    Write({r, other});
    // A line refused for a key written twice: the key goes into the warning.
    std::ofstream(journal::JournalPath(folder), std::ios::app)
        << "{\"\\u001b[31m\":1,\"\\u001b[31m\":2}\n";

    const auto clean = [](const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
            if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
                return false;
            if (text.compare(i, 3, "\xe2\x80\xae") == 0) return false;
        }
        return true;
    };
    const KvzRun table = Run("journal", {});
    ASSERT_EQ(table.exit, 0) << table.err;
    EXPECT_TRUE(clean(table.out)) << table.out;
    EXPECT_TRUE(clean(table.err)) << table.err;
    for (const char* shown : {"b\\x1b[2J", "VB\\x07\\x7f", "P\\xc2\\x9b31m", "epv\\x1b[8m",
                              "a\\xe2\\x80\\xaetom.exe", "\\x1b]0;owned\\x07\\x0d\\x0a\n"})
        EXPECT_NE(table.out.find(shown), std::string::npos) << shown << "\n" << table.out;
    EXPECT_NE(table.err.find("key \"\\x1b[31m\" twice"), std::string::npos) << table.err;

    const KvzRun stats = Run("stats", {});
    ASSERT_EQ(stats.exit, 0) << stats.err;
    EXPECT_TRUE(clean(stats.out)) << stats.out;
    EXPECT_TRUE(clean(stats.err)) << stats.err;
    EXPECT_NE(stats.out.find("b\\x1b[2J"), std::string::npos) << stats.out;
    const KvzRun csv = Run("journal", {"--csv"});
    std::string cells = csv.out;  // without the CSV's own line ends
    for (size_t at; (at = cells.find("\r\n")) != std::string::npos;) cells.replace(at, 2, "\n");
    EXPECT_TRUE(clean(cells)) << csv.out;
}

}  // namespace
