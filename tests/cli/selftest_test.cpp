// kvz selftest on a simulated station: the same report as Tavik's window, the
// report file, the programmer chosen among several, and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "selftest/report_file.h"
#include "selftest/tavik_bench.h"
#include "support/interrupting_clock.h"
#include "support/kvz_runner.h"
#include "support/odd_paths.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/trace_file.h"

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

// A virtual clock that ends a run which outlasts `limit`: a hang fails the test
// with a reason instead of waiting for the test's time-out.
class BoundedClock final : public base::Clock {
public:
    struct Overrun {};
    explicit BoundedClock(base::Duration limit) : limit_(limit) {}
    base::TimePoint Now() const override {
        if (clock_.Now() > limit_) throw Overrun{};
        return clock_.Now();
    }
    void Sleep(base::Duration d) override {
        clock_.Sleep(d);
        if (clock_.Now() > limit_) throw Overrun{};
    }

private:
    base::VirtualClock clock_;
    base::Duration limit_;
};

class KvzSelfTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::Succeeded(station.Create(3, "OV10A116SP")));
    }
    void Set(int number, const std::string& assignment) {
        auto config = station.LoadOne(number);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, assignment)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }
    KvzRun Run(std::vector<std::string> args, bool json = false, bool yes = false) {
        BoundedClock clock(std::chrono::minutes(10));
        try {
            return testing_support::Kvz({station.folder(), temp.path(), &clock}, "selftest",
                                        std::move(args), json, yes);
        } catch (const BoundedClock::Overrun&) {
            ADD_FAILURE() << "kvz selftest did not end within 10 minutes of virtual time";
            return {};
        }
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
    // kvz runs the sequence itself: no box to close at its end.
    EXPECT_EQ(run.err.find("完成: "), std::string::npos) << run.err;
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
    const std::string last = "     - 输出3V     失败！（无应答）\n\n";
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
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
    EXPECT_NE(run.out.find("{\"state\": \"5 V output\", \"volts\": 4.85, \"min\": 4.5, "
                           "\"max\": null, \"verdict\": \"within limits\"}"),
              std::string::npos)
        << run.out;
}

// Dead 3 V and 5 V outputs: the sequence runs to its end as in Tavik, but the
// run fails, naming each state out of its limits with its value.
TEST_F(KvzSelfTest, AVoltageOutOfItsLimitsFailsTheRun) {
    Set(1, "selftest_volts=00,00,00");
    const std::string report = temp.path() + "r.txt";
    KvzRun run = Run({"--programmer", "1", "-o", report});
    EXPECT_EQ(run.exit, 1) << run.err;
    const auto lines = SplitLines(run.out, "\n");
    ASSERT_EQ(lines.size(), 54u);
    EXPECT_EQ(lines[9], "     - 输出3V     实际测量：0.00V");
    EXPECT_EQ(lines[10], "     - 输出5V     实际测量：0.00V");
    EXPECT_EQ(lines[52], "所有自动检测项目已经完成");
    // The report is saved as Tavik saves it, values and all.
    std::string text;
    ASSERT_TRUE(selftest::GbkToUtf8(ReadFile(report), text));
    EXPECT_EQ(SplitLines(text, "\r\n"), lines);
    EXPECT_NE(run.err.find("the 3 V output of VB000001 measured 0.00 V, out of its limits "
                           "(2.70 to 3.30 V)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the 5 V output of VB000001 measured 0.00 V, out of its limits "
                           "(at least 4.50 V)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("no output of"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("failed at"), std::string::npos) << run.err;

    run = Run({"--programmer", "1"}, true);
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.out.find("\"passed\": false"), std::string::npos) << run.out;
    EXPECT_NE(
        run.out.find("\"power\": [\n"
                     "  {\"state\": \"3 V output\", \"volts\": 0.0, \"min\": 2.7, \"max\": 3.3, "
                     "\"verdict\": \"out of limits\"},\n"
                     "  {\"state\": \"5 V output\", \"volts\": 0.0, \"min\": 4.5, \"max\": null, "
                     "\"verdict\": \"out of limits\"},\n"
                     "  {\"state\": \"no output\", \"volts\": 0.0, \"min\": null, \"max\": 0.3, "
                     "\"verdict\": \"within limits\"}\n]}\n"),
        std::string::npos)
        << run.out;
}

TEST_F(KvzSelfTest, LimitsAreChangedByOptions) {
    struct Case {
        const char* volts;
        std::vector<std::string> options;
        int exit;
    };
    const Case cases[] = {
        // 0.29 V without output: within the default 0.30 V, not within 0.2 V.
        {"9E,FF,0F", {}, 0},
        {"9E,FF,0F", {"--max-off", "0.2"}, 1},
        // A bench supply of 3.6 V and 4.2 V, with limits widened to take it.
        {"BD,DD,00", {}, 1},
        {"BD,DD,00", {"--max-3v", "3.6", "--min-5v", "4.20"}, 0},
        {"00,00,00", {"--min-3v", "none", "--max-3v", "none", "--min-5v", "none"}, 0},
        {"9E,FF,00", {"--max-5v", "4.8"}, 1},
        {"9E,FF,00", {"--min-off", "0.01"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts + ::testing::PrintToString(c.options));
        Set(1, std::string("selftest_volts=") + c.volts);
        std::vector<std::string> args = {"--programmer", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const KvzRun run = Run(args, true);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.out.find(c.exit ? "\"passed\": false" : "\"passed\": true"),
                  std::string::npos);
    }
}

TEST_F(KvzSelfTest, WrongLimitsAreRefusedBeforeTheTest) {
    const std::vector<std::string> wrong[] = {
        {"--min-3v", "3,3"}, {"--max-off", "abc"}, {"--min-5v", "4.505"},
        {"--max-3v", "-1"},  {"--min-5v", ""},     {"--min-3v", "3.5", "--max-3v", "3.0"},
        {"--max-3v", "3."},  {"--min-off", "100"},
    };
    for (const auto& options : wrong) {
        std::vector<std::string> args = {"--programmer", "1"};
        args.insert(args.end(), options.begin(), options.end());
        const KvzRun run = Run(args);
        EXPECT_EQ(run.exit, 2) << ::testing::PrintToString(options) << run.err;
        EXPECT_NE(run.err.find("usage: kvz selftest"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(Tested(1));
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

// A serial number with a character the report's encoding lacks: the report
// could only be saved with it replaced, so it is refused before the test.
TEST_F(KvzSelfTest, AReportTheEncodingCanNotHoldIsRefusedBeforeTheTest) {
    const std::string serial =
        "VB\xF0\x9F\x98\x80"
        "01";
    Set(1, "serial=" + serial);
    const std::string report = temp.path() + "r.txt";
    KvzRun run = Run({"--programmer", serial, "-o", report});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("the report can not be saved to " + report +
                           ": line 3 holds U+1F600, which GBK lacks; nothing was tested"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_FALSE(Tested(1));
    // UTF-8 holds it.
    run = Run({"--programmer", serial, "-o", report, "--encoding", "utf-8"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(ReadFile(report).find(serial + "\r\n"), std::string::npos);
}

// A link, a FIFO, a folder or a device where the report should go: refused
// before the test, even after yes, saying what it is, and left as it was.
TEST_F(KvzSelfTest, AReportPlaceThatIsNotARegularFileIsRefusedBeforeTheTest) {
    const auto odd = testing_support::MakeOddPaths(temp.path(), "r", ".txt");
    ASSERT_GE(odd.size(), 4u);
    for (const auto& o : odd) {
        const std::string before = testing_support::Snapshot(o.path);
        const KvzRun run = Run({"--programmer", "1", "-o", o.path}, true, true);
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("the report can not be written to " + o.path + ": " + o.reason +
                               "; nothing was tested"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(testing_support::Snapshot(o.path), before) << o.path;
    }
    EXPECT_EQ(ReadFile(temp.path() + "r-victim"), "precious");
    EXPECT_FALSE(Tested(1));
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

// Ctrl-C between two steps ends the test where it stands: exit 1, no further
// command, and the programmer let go (out of reset, closed), so that the next
// test passes.
TEST_F(KvzSelfTest, CtrlCEndsTheTestAndLetsTheProgrammerGo) {
    using namespace std::chrono_literals;
    KvzRun run;
    std::string trace;
    {
        testing_support::IgnoredInterrupts ignored;
        testing_support::TraceFile traceFile(temp.path() + "trace.txt");
        // Some 2 s into the test: the power steps are done, the flash erase under way.
        testing_support::InterruptingClock ctrlC(40, 50ms);
        run = testing_support::Kvz({station.folder(), temp.path(), &ctrlC}, "selftest",
                                   {"--programmer", "1"});
        trace = traceFile.Text();
    }
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(run.err.find("kvz selftest: interrupted; the test did not end\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("检测内置闪存："), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("检测指示灯"), std::string::npos) << run.out;
    // The last calls: the lines released, the handle closed.
    const size_t released = trace.rfind("BridgeSetFlowControl 0 0 0 0 0 0 => 0\n0 BridgeClose");
    ASSERT_NE(released, std::string::npos) << trace;
    EXPECT_EQ(trace.find("BridgeWrite", released), std::string::npos) << trace.substr(released);
    EXPECT_EQ(Run({"--programmer", "1"}).exit, 0);
}

}  // namespace
