// kvz stats names a programmer whose yield is 10 percentage points or more below
// the others', and no other: at exactly 10 points it is named whatever the counts
// (yields such as 13.3% and 23.3% included), at 9.9 points it is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "journal/journal.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::KvzRun;

// Board runs of `line`: `passes` of `runs` pass.
std::string Runs(int line, int passes, int runs, int& n) {
    std::string lines;
    for (int i = 0; i < runs; ++i) {
        journal::Record r;
        char id[40];
        std::snprintf(id, sizeof id, "%032d", ++n);
        r.id = id;
        r.time = "2026-12-16T06:00:00.000Z";
        r.duration_ms = 1000;
        r.station = "bench-3";
        r.program = "kvz";
        r.line = line;
        r.serial = "VB00000" + std::to_string(line);
        r.product = "OV10A116SP";
        r.operation = i % 2 ? "epv" : "program";
        r.result_code = i < passes ? 0 : 0x13;
        r.result_text = i < passes ? "OK" : "Verify error";
        lines += journal::ToJson(r) + "\n";
    }
    return lines;
}

TEST(KvzStatsEdge, NamedFromExactlyTenPointsBelowTheOthers) {
    const struct {
        int passes, runs;            // programmer 1
        int otherPasses, otherRuns;  // programmer 2, the others
        bool named;
    } cases[] = {
        {9, 10, 20, 20, true},         // 90% against 100%
        {4, 30, 7, 30, true},          // 13.3% against 23.3%
        {2, 15, 7, 30, true},          // 13.3% against 23.3%
        {19, 30, 22, 30, true},        // 63.3% against 73.3%
        {1, 14, 6, 35, true},          // 7.1% against 17.1%
        {901, 1000, 100, 100, false},  // 90.1% against 100%: 9.9 points
        {10, 100, 199, 1000, false},   // 10% against 19.9%
        {5, 5, 5, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.passes) + "/" + std::to_string(c.runs) + " against " +
                     std::to_string(c.otherPasses) + "/" + std::to_string(c.otherRuns));
        testing_support::TempFolder temp;
        int n = 0;
        const std::string lines =
            Runs(1, c.passes, c.runs, n) + Runs(2, c.otherPasses, c.otherRuns, n);
        const std::string path = journal::JournalPath(temp.path()).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        ::close(fd);

        const KvzRun run = testing_support::Kvz({"", temp.path(), nullptr}, "stats", {});
        ASSERT_EQ(run.exit, 0) << run.err;
        ASSERT_NE(run.out.find("Boards run (E.P.V lines and on-line programs): " +
                               std::to_string(c.runs + c.otherRuns) + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Below the others: No.01 VB000001") != std::string::npos, c.named)
            << run.out;
        EXPECT_EQ(run.out.find("Below the others: No.02"), std::string::npos) << run.out;
    }
}

}  // namespace
