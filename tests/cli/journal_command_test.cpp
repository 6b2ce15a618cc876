// kvz journal's filters and outputs, and kvz stats's sums, over a journal written
// record by record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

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
    Write({Make(1, "2026-12-15T23:59:59.999Z", 1, "load", 0),
           Make(2, "2026-12-16T06:00:00.000Z", 1, "epv", 0),
           Make(3, "2026-12-16T06:00:01.000Z", 2, "epv", 3),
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
    EXPECT_NE(table.out.find("ab1200000000 3      2.000 s  E3, \"Verify\" error"),
              std::string::npos)
        << table.out;

    const KvzRun csv = Run("journal", {"--csv"});
    ASSERT_EQ(csv.exit, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("id,time,duration_ms,station,", 0), 0u);
    EXPECT_NE(csv.out.find(",epv,app.mot,ab12" + std::string(60, '0') +
                           ",4711,3,,3,\"E3, \"\"Verify\"\" error\"\r\n"),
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

    // Too few runs name nobody.
    const KvzRun few = Run("stats", {"--since", "2026-12-18"});
    EXPECT_EQ(few.out.find("Below the others"), std::string::npos) << few.out;
    const KvzRun json = Run("stats", {}, true);
    EXPECT_NE(json.out.find("\"below_the_others\": [\"No.03 VB000003 on bench-3"),
              std::string::npos)
        << json.out;
}

}  // namespace
