// kvz report's options: the filters of kvz journal, and a page written whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/journal.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

namespace {

// Runs kvz report against a journal built record by record in a temporary folder, then checks the
// exit code, the printed summary and the HTML page. Write appends the records, Report runs the
// command with its output set to page, and Page reads back what was written. The tests share only
// these paths, so a test writes its records before it runs the command.
class ReportCommandTest : public testing::Test {
protected:
    void Write(int n, const char* time, const char* station, int line, const char* operation,
               int code, const char* job = nullptr) {
        journal::Record r;
        char id[40];
        std::snprintf(id, sizeof id, "%032d", n);
        r.id = id;
        r.time = time;
        r.station = station;
        r.line = line;
        r.serial = "VB00000" + std::to_string(line);
        r.product = line == 3 ? "OV10D116FP" : "OV10A116SP";
        r.operation = operation;
        r.result_code = code;
        if (job) r.job = journal::JobRef{job, "A", std::string(64, 'd')};
        const base::Status appended = journal::Append(journal::JournalPath(folder), r);
        ASSERT_TRUE(appended) << appended.error().Message();
    }
    testing_support::KvzRun Report(std::vector<std::string> args, bool json = true) {
        // The output option goes in front, so a case lists only its filters and an empty list
        // means no filter.
        args.insert(args.begin(), {"-o", page});
        return testing_support::Kvz({"", folder, nullptr}, "report", std::move(args), json);
    }
    std::string Page() const {
        std::ifstream in(page);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing_support::TempFolder temp;
    // folder and page are built from temp, so temp must stay declared before them.
    std::string folder = temp.path();
    std::string page = temp.path() + "report.html";
};

TEST_F(ReportCommandTest, CountsTheBoardRunsTheFiltersTake) {
    // Records 1 and 5 lie just outside 16 December, one a millisecond before it and one at the
    // midnight that ends it.
    Write(1, "2026-12-15T23:59:59.999Z", "bench-3", 1, "epv", 0, "Door");
    Write(2, "2026-12-16T06:00:00.000Z", "bench-3", 2, "epv", 19, "Door");
    Write(3, "2026-12-16T07:00:00.000Z", "bench-4", 3, "program", 0);
    Write(4, "2026-12-16T08:00:00.000Z", "bench-4", 2, "load", 0);  // no board's run
    Write(5, "2026-12-17T00:00:00.000Z", "bench-4", 1, "epv", 80, "Door unit");
    // A bare date in --until takes in the whole day: 16 to 16 December counts records 2 and 3,
    // with code 19 the one failure. A time is an exclusive end: until 06:00 drops record 2,
    // stamped exactly then, and leaves record 1. Job Door does not take Door unit, and the product
    // matches in either case.
    const struct {
        std::vector<std::string> args;
        int boards, failed;
    } cases[] = {
        {{}, 4, 2},
        {{"--station", "bench-4"}, 2, 1},
        {{"--since", "2026-12-16", "--until", "2026-12-16"}, 2, 1},
        {{"--until", "2026-12-16T06:00"}, 1, 0},
        {{"--job", "Door"}, 2, 1},
        {{"--product", "ov10d116fp"}, 1, 0},
        {{"--programmer", "2"}, 1, 1},
        {{"--programmer", "VB000001", "--station", "bench-4"}, 1, 1},
    };
    for (const auto& c : cases) {
        // Without this, a page left by the previous case could satisfy the check below.
        std::filesystem::remove(page);
        const auto run = Report(c.args);
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, "{\"file\": \"" + page + "\", \"boards\": " + std::to_string(c.boards) +
                               ", \"passed\": " + std::to_string(c.boards - c.failed) +
                               ", \"failed\": " + std::to_string(c.failed) + "}\n")
            << testing::PrintToString(c.args);
        EXPECT_NE(
            Page().find(std::to_string(c.boards) + (c.boards == 1 ? " board, " : " boards, ")),
            std::string::npos);
    }
    // The last case's page is still there, so this run also has to replace an existing page.
    const auto named = Report({"--station", "bench-4", "--job", "Door unit"}, false);
    EXPECT_EQ(named.out, "Report of 1 board (1 failed) written to " + page + "\n");
    EXPECT_NE(Page().find("counted: station bench-4, job Door unit."), std::string::npos);
}

TEST_F(ReportCommandTest, WritesNoPageWhenItCanNot) {
    Write(1, "2026-12-16T06:00:00.000Z", "bench-3", 1, "epv", 0);
    // A wrong command line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--station"}, {"--since", "yesterday"}, {"--sockets"}}) {
        // Called without Report, which would add -o: the empty list is wrong because it names no
        // output.
        const auto run = testing_support::Kvz({"", folder, nullptr}, "report", args);
        EXPECT_EQ(run.exit, 2) << testing::PrintToString(args) << run.err;
    }
    // A link in the page's place is not followed, and stays.
    const std::string target = temp.path() + "target";
    std::ofstream(target) << "kept";
    std::filesystem::create_symlink(target, page);
    const auto linked = Report({});
    EXPECT_EQ(linked.exit, 1);
    EXPECT_NE(linked.err.find("the report was not written to " + page), std::string::npos)
        << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(page));
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
    // A journal that can not be read makes no report of nothing.
    std::filesystem::remove(page);
    // A folder in the journal's place makes reading fail, unlike a journal that is merely absent.
    std::filesystem::remove(journal::JournalPath(folder));
    std::filesystem::create_directory(journal::JournalPath(folder));
    const auto unread = Report({});
    EXPECT_EQ(unread.exit, 1);
    EXPECT_FALSE(std::filesystem::exists(page));
}

}  // namespace
