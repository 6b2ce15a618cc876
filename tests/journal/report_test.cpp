#include "journal/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/utf8_text.h"

namespace {

journal::Record BoardRun(const std::string& station, int line, int code, std::int64_t ms = 2000,
                         const std::string& time = "2026-12-16T06:10:00.000Z") {
    journal::Record r;
    r.time = time;
    r.station = station;
    r.line = line;
    r.serial = "SN" + std::to_string(line);
    r.operation = "epv";
    r.duration_ms = ms;
    r.image = journal::Image{"app.mot", std::string(64, 'a'), 100, 1, ""};
    r.result_code = code;
    r.result_text = code ? "Program verify error" : "OK";
    return r;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Report, SumsUpBoardRunsPerSocketHourCodeAndGroup) {
    journal::ReportData data;
    for (int i = 0; i < 10; ++i) data.Add(BoardRun("line-1", 1 + i % 2, i % 5 == 0 ? 19 : 0));
    journal::Record load = BoardRun("line-1", 1, 0);
    load.operation = "load";  // not a board's run
    data.Add(load);
    journal::Record fromJob = BoardRun("line-2", 1, 80, 3000, "2026-12-16T07:59:59.999Z");
    fromJob.job = journal::JobRef{"door", "2.4", std::string(64, 'c')};
    fromJob.board = "B1";
    data.Add(fromJob);

    EXPECT_EQ(data.all.runs, 11);
    EXPECT_EQ(data.all.passes, 8);
    EXPECT_EQ(data.first, "2026-12-16T06:10:00.000Z");
    EXPECT_EQ(data.last, "2026-12-16T07:59:59.999Z");
    EXPECT_EQ(data.sockets.size(), 3u);
    EXPECT_EQ(data.sockets[std::make_pair(std::string("line-1"), 1)].runs, 5);
    EXPECT_EQ(data.sockets[std::make_pair(std::string("line-1"), 1)].passes, 4);  // 0 failed
    EXPECT_EQ(data.sockets[std::make_pair(std::string("line-1"), 2)].passes, 4);  // 5 failed
    EXPECT_EQ(data.hours["2026-12-16T06"].runs, 10);
    EXPECT_EQ(data.hours["2026-12-16T07"].runs, 1);
    ASSERT_EQ(data.failures.size(), 2u);
    EXPECT_EQ(data.failures[19].first, 2);
    EXPECT_EQ(data.failures[80].first, 1);
    const journal::GroupKey job{true, "door", "2.4", std::string(64, 'c')};
    const journal::GroupKey image{false, "app.mot", "", std::string(64, 'a')};
    ASSERT_EQ(data.groups.size(), 2u);
    EXPECT_EQ(data.groups[job].tally.runs, 1);
    EXPECT_EQ(data.groups[image].tally.runs, 10);
    ASSERT_EQ(data.failed.size(), 3u);
    EXPECT_EQ(data.failed.back().board, "B1");
    EXPECT_EQ(data.failed.back().job, "door");
}

// A column per socket that ran boards, in order, whatever the numbers a record
// holds; a station without runs in a column shows none.
TEST(Report, TheGridHasAColumnPerSocketThatRan) {
    journal::ReportData data;
    data.Add(BoardRun("line-1", 2000000000, 0));
    data.Add(BoardRun("line-1", 0, 19));
    data.Add(BoardRun("line-2", 1, 0, INT64_MAX));  // a time no run takes, in the histogram
    const std::string page = journal::RenderReport(data, "now", "n0nce");
    EXPECT_NE(
        page.find("<tr><th>Station</th><th>?</th><th>No.01</th><th>No.2000000000</th></tr>\n"
                  "<tr><th>line-1</th><td class=\"y0\">0.0%<small>0/1</small></td><td "
                  "class=\"none\">-</td><td class=\"y10\">100.0%<small>1/1</small></td></tr>"),
        std::string::npos);
    EXPECT_LT(page.size(), journal::ChartLibrary().size() + 20000);
}

TEST(Report, NamesASocketBelowTheOthersByTheRuleOfStats) {
    struct Case {
        std::int64_t runs, passes, allRuns, allPasses;
        bool named;
    } cases[] = {
        {10, 8, 20, 18, true},     // 80% against the others' 100%
        {10, 9, 20, 19, true},     // 90% against 100%: exactly 10 points
        {10, 9, 20, 18, false},    // 90% against 90%
        {4, 0, 20, 16, false},     // too few runs of its own
        {10, 0, 14, 4, false},     // the others too few
        {10, 0, 15, 5, true},      // the others just enough
        {100, 89, 200, 189, true}  // 89% against 100%
    };
    for (const auto& c : cases) {
        double others = -1;
        EXPECT_EQ(journal::BelowTheOthers({c.runs, c.passes}, {c.allRuns, c.allPasses}, &others),
                  c.named)
            << c.runs << " " << c.passes << " of " << c.allRuns << " " << c.allPasses;
    }
    journal::ReportData data;
    for (int i = 0; i < 20; ++i)
        data.Add(BoardRun("line-1", 1 + i % 4, i % 4 == 2 && i > 4 ? 19 : 0));
    const auto below = journal::SocketsBelowOthers(data);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0], "line-1 No.03: yield 20.0% (1 of 5), the others 100.0%");
}

TEST(Report, CountsDurationsToThreeDigitsWithTheLowerMedian) {
    EXPECT_EQ(journal::DurationCounts::Bucket(999), 999);
    EXPECT_EQ(journal::DurationCounts::Bucket(12345), 12300);
    EXPECT_EQ(journal::DurationCounts::Bucket(1000999), 1000000);
    EXPECT_EQ(journal::DurationCounts::Bucket(-5), 0);
    EXPECT_EQ(journal::DurationCounts::Bucket(INT64_MAX), journal::DurationCounts::kLongest);
    journal::DurationCounts d;
    EXPECT_EQ(d.Median(), 0);
    for (const std::int64_t ms : {500, 100, 12345, 900}) d.Add(ms);
    EXPECT_EQ(d.Median(), 500);
    d.Add(20000, 3);
    EXPECT_EQ(d.total(), 7);
    EXPECT_EQ(d.Median(), 12300);
}

TEST(Report, KeepsOnlyTheLatestFailedBoards) {
    journal::ReportData data;
    const int n = static_cast<int>(journal::ReportData::kFailedKept) + 10;
    for (int i = 0; i < n; ++i) {
        journal::Record r = BoardRun("line-1", 1, 19);
        r.board = "B" + std::to_string(i);
        data.Add(r);
    }
    EXPECT_EQ(data.failedTotal, n);
    ASSERT_EQ(data.failed.size(), journal::ReportData::kFailedKept);
    EXPECT_EQ(data.failed.front().board, "B10");
    EXPECT_EQ(data.failed.back().board, "B" + std::to_string(n - 1));
    const std::string page = journal::RenderReport(data, "now", "n0nce");
    EXPECT_EQ(Count(page, "<tr class=\"failed\">"), journal::ReportData::kFailedKept);
    EXPECT_NE(page.find(std::to_string(n) + " failed; the latest 500 are listed"),
              std::string::npos);
}

TEST(Report, ShowsEveryTextOfARecordAsText) {
    const std::string hostile[] = {"</script><script>alert(1)</script>", "\"q\" & 'a' <!--",
                                   "bad \xff\xfe", "esc \x1b[31m \xe2\x80\xae"};
    journal::ReportData data;
    for (int i = 0; i < 4; ++i) {
        journal::Record r = BoardRun(hostile[i], 1 + i, 19);
        r.serial = hostile[(i + 1) % 4];
        r.board = hostile[(i + 2) % 4];
        r.result_text = hostile[(i + 3) % 4];
        r.result_code = 19 + i;
        r.image->name = hostile[i];
        r.job = journal::JobRef{hostile[(i + 1) % 4], hostile[(i + 2) % 4], ""};
        data.Add(r);
    }
    data.source = hostile[0];
    data.SetMedians();
    const std::string page = journal::RenderReport(data, hostile[1], "n0nce");

    EXPECT_EQ(base::ValidUtf8(page), page);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    EXPECT_EQ(Count(page, "<script"), 3u);  // the data, the library, its own
    EXPECT_EQ(Count(page, "</script"), 3u);
    EXPECT_EQ(Count(page, "<!--"), 0u);
    EXPECT_EQ(Count(page, "\xe2\x80\xae"), 0u);
    EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&quot;q&quot; &amp; &#39;a&#39; &lt;!--"), std::string::npos);
    EXPECT_NE(page.find("bad \\xff\\xfe"), std::string::npos);
    EXPECT_NE(page.find("esc \\x1b[31m \\xe2\\x80\\xae"), std::string::npos);

    // The charts' data reads back as the texts the tables show.
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const size_t from = page.find(open) + open.size();
    const auto json = nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
    EXPECT_EQ(json["failures"]["labels"][0], "19 esc \\x1b[31m \\xe2\\x80\\xae");
    EXPECT_EQ(json["failures"]["labels"][1], "20 </script><script>alert(1)</script>");
}

TEST(Report, RunsOnlyItsOwnScriptsAndFetchesNothing) {
    journal::ReportData data;
    data.Add(BoardRun("line-1", 1, 0));
    const std::string page = journal::RenderReport(data, "now", "n0nce");
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "'none'; script-src 'nonce-n0nce'; style-src 'nonce-n0nce';"),
              std::string::npos);
    EXPECT_EQ(Count(page, "<script nonce=\"n0nce\">"), 2u);
    EXPECT_EQ(Count(page, "<style nonce=\"n0nce\">"), 1u);
    std::ifstream library(KVZ_CHART_LIBRARY_FILE, std::ios::binary);
    std::ostringstream whole;
    whole << library.rdbuf();
    EXPECT_GT(whole.str().size(), 100000u);
    EXPECT_EQ(journal::ChartLibrary(), whole.str());
    EXPECT_NE(page.find(journal::ChartLibrary()), std::string::npos);
    EXPECT_NE(page.find("@media print"), std::string::npos);
    const std::string markup = page.substr(0, page.find("<script"));
    for (const char* fetching : {"src=", "href=", "@import", "url("})
        EXPECT_EQ(markup.find(fetching), std::string::npos) << fetching;
}

}  // namespace
