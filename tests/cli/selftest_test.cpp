// kvz selftest on a simulated station: the same report as Tavik's window, the
// report file, the programmer chosen among several, and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "selftest/report_file.h"
#include "selftest/tavik_bench.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::KvzRun;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t next; (next = text.find(end, at)) != std::string::npos; at = next + end.size()) {
        lines.push_back(text.substr(at, next - at));
    }
    EXPECT_EQ(at, text.size()) << "text after the last line end";
    return lines;
}

class KvzSelfTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(station.Create(3, "OV10A116SP", error)) << error;
    }
    void Set(int number, const std::string& assignment) {
        std::string error;
        auto config = station.LoadOne(number, error);
        ASSERT_TRUE(config && sim::Station::Apply(*config, assignment, error) &&
                    station.Save(*config, error))
            << error;
    }
    KvzRun Run(std::vector<std::string> args, bool json = false, bool yes = false) {
        return testing_support::Kvz({station.folder(), temp.path(), nullptr}, "selftest",
                                    std::move(args), json, yes);
    }
    bool Tested(int number) { return std::filesystem::exists(station.PathOf(number, "selftest")); }

    testing_support::TempFolder temp;
    sim::Station station{temp.path() + "station"};
};

TEST_F(KvzSelfTest, GivesTheReportOfTaviksWindowAndSavesItInGbk) {
    // Tavik on a station of one programmer, for the report to compare with.
    testing_support::TavikBench tavik(1);
    tavik.sim.Set(1, "serial=VB000002");
    tavik.Open();
    tavik.sim.op.Expect("完成", "所有自动检测项目已经完成", base::Icon::None);
    tavik.Click(selftest::CSelfTestDlg::kStart);
    tavik.Run(60000);
    const std::vector<std::string> expected = tavik.Lines();
    ASSERT_EQ(expected.size(), 54u);

    const std::string report = temp.path() + "report.txt";
    const KvzRun run = Run({"--programmer", "2", "-o", report});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(SplitLines(run.out, "\n"), expected);
    std::string text;
    ASSERT_TRUE(selftest::GbkToUtf8(ReadFile(report), text));
    EXPECT_EQ(SplitLines(text, "\r\n"), expected);
    EXPECT_NE(run.err.find("完成: 所有自动检测项目已经完成"), std::string::npos) << run.err;
    EXPECT_FALSE(Tested(1));
    EXPECT_TRUE(Tested(2));
    EXPECT_FALSE(Tested(3));
}

TEST_F(KvzSelfTest, AScanFailureAtRange5ExitsWithOneAndTheReportSaysWhere) {
    Set(3, "selftest_scan_fails=5");
    const std::string report = temp.path() + "r.txt";
    const KvzRun run = Run({"--programmer", "VB000003", "--output", report, "--encoding", "utf-8"});
    EXPECT_EQ(run.exit, 1) << run.err;
    const auto lines = SplitLines(run.out, "\n");
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[2], "编程器序列号为：VB000003");
    EXPECT_EQ(lines[21], "     - 扫描 0x40000 ~ 0x4FFFF     正常");
    EXPECT_EQ(lines[22], "     - 扫描 0x50000 ~ 0x5FFFF     失败！");
    EXPECT_EQ(lines[23], "");
    // The report of the failure is kept, in the encoding asked for.
    EXPECT_EQ(SplitLines(ReadFile(report), "\r\n"), lines);
    EXPECT_NE(run.err.find("VB000003 failed at \"扫描 0x50000 ~ 0x5FFFF     失败！\"\n"),
              std::string::npos)
        << run.err;
    // Erase and ranges 0 to 5: nothing after the failed range.
    const std::string record = ReadFile(station.PathOf(3, "selftest"));
    EXPECT_NE(record.find("F 50000-5FFFF -> 01\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("F 60000"), std::string::npos) << record;
    EXPECT_EQ(record.find("L "), std::string::npos) << record;
}

TEST_F(KvzSelfTest, AMissingReplyIsNamedAsSuch) {
    Set(1, "selftest_no_reply=1");
    const KvzRun run = Run({"--programmer", "1"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out.substr(run.out.size() - 17), "     - 输出3V\n\n");
    EXPECT_NE(run.err.find("failed at \"输出3V\" (no reply from the programmer)"),
              std::string::npos)
        << run.err;
}

TEST_F(KvzSelfTest, JsonCarriesTheVerdictAndTheLines) {
    const KvzRun run = Run({"--programmer", "1"}, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(
        run.out.rfind(
            "{\"usb_serial\": \"VB000001\", \"passed\": true, \"report_file\": null, \"report\": [",
            0),
        0u)
        << run.out;
    EXPECT_NE(run.out.find("\n  \"     - 输出3V     实际测量：3.01V\",\n"), std::string::npos)
        << run.out;
}

TEST_F(KvzSelfTest, AnUnpluggedProgrammerEndsTheRunAsAFailure) {
    // Pulled out with the first range's 'F' (T, P, P, P, F, F).
    Set(1, "faults=unplug");
    Set(1, "unplug_after=5");
    const KvzRun run = Run({"--programmer", "1"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("unplugged"), std::string::npos) << run.err;
}

// Named by its serial while another program holds it: exit 3 with the reason,
// and nothing tested.
TEST_F(KvzSelfTest, AProgrammerInUseIsNamedAsSuch) {
    Set(1, "faults=in-use");
    const KvzRun run = Run({"--programmer", "VB000001"});
    EXPECT_EQ(run.exit, 3);
    EXPECT_NE(run.err.find("VB000001 is in use by another program"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(KvzSelfTest, AnExistingReportIsReplacedOnlyWhenConfirmed) {
    const std::string report = temp.path() + "old.txt";
    std::ofstream(report) << "keep";
    KvzRun run = Run({"--programmer", "1", "-o", report});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(ReadFile(report), "keep");
    EXPECT_FALSE(Tested(1));  // asked before anything was sent
    run = Run({"--programmer", "1", "-o", report}, false, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(ReadFile(report), "keep");
}

TEST_F(KvzSelfTest, WrongCommandLinesAndMissingProgrammers) {
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {{}, 2},
        {{"--programmer", "1", "--encoding", "latin-1"}, 2},
        {{"--programmer", "1", "extra"}, 2},
        {{"--programmer", "4"}, 3},
        {{"--programmer", "0"}, 3},
        {{"--programmer", "VB999999"}, 3},
    };
    for (const auto& c : cases) {
        const KvzRun run = Run(c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(Tested(n));
}

TEST_F(KvzSelfTest, AReportThatCanNotBeWrittenIsRefusedBeforeTheTest) {
    const KvzRun run = Run({"--programmer", "1", "-o", temp.path() + "missing/r.txt"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("can not be written into " + temp.path() +
                           "missing/: No such file or directory"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Tested(1));
}

}  // namespace
