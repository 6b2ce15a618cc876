// Tavik's window on a simulated station, through the headless host: detection,
// the whole sequence with its bytes and intervals, every failure, Pause and
// Start, and Save.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>

#include "selftest/report_file.h"
#include "selftest/self_test_dlg.h"
#include "selftest/tavik_bench.h"
#include "support/odd_paths.h"

namespace {

using selftest::CSelfTestDlg;
using testing_support::TavikBench;

// Rows are compared as whole strings, so the separator has to be exactly 97 asterisks long.
const std::string kStars(97, '*');

// The row starts as a std::string so that adding the char d appends a character instead of moving
// a pointer. For d = '5' the result is "     - 扫描 0x50000 ~ 0x5FFFF". The outcome ("     正常", "
// 失败！" and so on) is added by the caller.
std::string Range(char d) {
    return std::string("     - 扫描 0x") + d + "0000 ~ 0x" + d + "FFFF";
}

// The report of a passed run with the virtual programmer's default voltages.
std::vector<std::string> PassedReport(const std::string& serial) {
    // Row numbers here are the list box rows the tests rely on: 0 to 5 are the detection text, 9
    // to 11 the three voltages, 16 the full erase and 17 to 32 the sixteen scans. Inserting a row
    // shifts the fixed indices used further down.
    std::vector<std::string> lines = {
        "",
        "找到一个Orva族Brisko",
        "编程器序列号为：" + serial,
        "",
        "单击“开始”按钮即开始自动检测",
        "",
        kStars,
        "",
        "检测电源输出电路：",
        "     - 输出3V     实际测量：3.01V",
        "     - 输出5V     实际测量：4.85V",
        "     - 不输出     实际测量：0.00V",
        "",
        kStars,
        "",
        "检测内置闪存：",
        "     - 全片擦除                   正常",
    };
    // The sixteen scan rows are generated in address order, so the digit's position plus 17 is its
    // row: '5' lands on row 22 and 'F' on row 32.
    for (char d : std::string("0123456789ABCDEF")) lines.push_back(Range(d) + "     正常");
    for (const char* line : {"",
                             "",
                             "",
                             "检测指示灯（需观察编程器）：",
                             "     - 绿色指示灯（POWER）",
                             "     - 黄色指示灯（ACT）",
                             "     - 红色指示灯（ERROR）",
                             "     - 所有指示灯",
                             "",
                             "",
                             "",
                             "检测液晶模块（请观察编程器）：",
                             "     - 显示欢迎界面",
                             "     - 播放动画",
                             "     - 黑屏",
                             "     - 清屏",
                             "",
                             "",
                             "",
                             "所有自动检测项目已经完成",
                             ""}) {
        lines.push_back(line);
    }
    // The loop above left three blank rows between sections, and the middle one of each group
    // becomes the separator here. They are rows 34, 42 and 50 of 54, so a row added or removed
    // earlier means changing these indices too.
    lines[34] = lines[42] = lines[50] = kStars;
    return lines;
}

// Queues the box that ends a passed run. It has to be called before the clock is run to the end,
// because the box comes up during that run.
void ExpectFinishedBox(TavikBench& b) {
    b.sim.op.Expect("完成", "所有自动检测项目已经完成", base::Icon::None);
}

// Filters the bench's event log down to the bytes sent, without the "W " prefix, so "W 54" becomes
// "54". Reads, reset changes and closing are left out.
std::vector<std::string> Writes(const TavikBench& b) {
    std::vector<std::string> writes;
    for (const auto& e : b.events) {
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        if (e.what.rfind("W ", 0) == 0) writes.push_back(e.what.substr(2));
    }
    return writes;
}

// Binary mode keeps the CR LF pairs as they are on disk, which the byte comparisons need. A file
// that can't be opened gives an empty string, so a check for non-empty content also proves that
// the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SelfTestDetection, OneProgrammerIsShownWithItsSerialAndHeldInReset) {
    TavikBench b(1);
    b.Open();
    auto& w = b.window();
    EXPECT_EQ(w.Caption(), "Orva族Brisko---自检程序");
    ASSERT_EQ(w.SystemMenu().size(), 1u);
    EXPECT_EQ(w.SystemMenu()[0], std::make_pair(0x10, std::string("关于 Tavik(&A)...")));
    const auto report = PassedReport("VB000001");
    EXPECT_EQ(b.Lines(), std::vector<std::string>(report.begin(), report.begin() + 6));
    // Six rows are shown, so top index 5 means the list was scrolled to its last row.
    EXPECT_EQ(w.ListBoxTopIndex(CSelfTestDlg::kReport), 5);
    EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kStart));
    EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kPause));
    EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kSave));
    // Step 0 is the detection state, in which no test is running.
    EXPECT_EQ(b.dlg->testStep, 0);
    // Opened, set up and held in reset; nothing sent until Start.
    const auto trace = b.sim.Trace();
    const std::vector<std::string> setUp = {
        "0 BridgeOpen => 0", "- BridgeSetTimeouts 500 500 => 0", "0 BridgeSetBaudRate 1000000 => 0",
        "0 BridgeSetLineControl 0800 => 0", "0 BridgeSetFlowControl 0 0 1 0 0 0 => 0"};
    ASSERT_GE(trace.size(), setUp.size());
    // Only the last five trace entries are compared, since looking for programmers may leave calls
    // of its own before them. The size assertion above keeps end() - 5 inside the vector.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 5, trace.end()), setUp);
    b.Run(5000);
    EXPECT_EQ(b.sim.Count("BridgeWrite"), 0);
}

TEST(SelfTestDetection, NoneOrSeveralProgrammersLeaveEveryButtonDisabled) {
    // Two and three programmers must give the same text: the wording depends on there being more
    // than one, not on the number.
    for (int programmers : {0, 2, 3}) {
        TavikBench b(programmers);
        b.Open();
        auto& w = b.window();
        const std::vector<std::string> expected = {
            "", programmers == 0 ? "没有检测到Orva族Brisko" : "检测到多个Orva族Brisko"};
        EXPECT_EQ(b.Lines(), expected) << programmers;
        for (int id : {CSelfTestDlg::kStart, CSelfTestDlg::kPause, CSelfTestDlg::kSave}) {
            EXPECT_FALSE(w.IsEnabled(id)) << programmers << " " << id;
        }
        // With no single programmer to choose, none may be opened, not even briefly.
        EXPECT_EQ(b.sim.Count("BridgeOpen"), 0) << programmers;
    }
}

// A programmer that another program holds (the console, another Tavik, kvz) is
// named as such, and no test starts on it; once it is let go it can be tested.
TEST(SelfTestDetection, AProgrammerInUseIsNamedAndNotTested) {
    // Two ways to be in use: a real second bridge that has the programmer open, and the
    // simulator's own fault setting. Both must look the same to the operator.
    for (const bool byLock : {false, true}) {
        SCOPED_TRACE(byLock ? "held open by another program" : "fault in-use");
        TavikBench b(1);
        // Declared outside the if so that the other bridge keeps its hold until it is closed
        // further down. Being declared after b, it is also destroyed before the simulation whose
        // folder and clock it was given.
        std::unique_ptr<plink::Bridge> other;
        plink::BridgeHandle held;
        if (byLock) {
            // The second transport works on the same station folder and clock as the window under
            // test, so both compete for the same programmer.
            other = std::make_unique<plink::Bridge>(
                std::make_unique<sim::SimTransport>(b.sim.stationFolder, b.sim.clock));
            ASSERT_EQ(other->BridgeOpen(0, held), plink::kBridgeSuccess);
        } else {
            b.sim.Set(1, "faults=in-use");
        }
        b.Open();
        auto& w = b.window();
        EXPECT_EQ(b.Lines(),
                  (std::vector<std::string>{"", "找到一个Orva族Brisko", "编程器序列号为：VB000001",
                                            "", "该编程器正被其他程序使用，无法开始检测", ""}));
        for (int id : {CSelfTestDlg::kStart, CSelfTestDlg::kPause, CSelfTestDlg::kSave})
            EXPECT_FALSE(w.IsEnabled(id)) << id;
        b.host.PressEnter(*b.dlg);  // the default button is disabled: nothing starts
        b.Run(3000);
        // Enter and three seconds of timer ticks must leave the window in detection, with no
        // handle held that would block the other program.
        EXPECT_EQ(b.dlg->testStep, 0);
        EXPECT_EQ(b.sim.Count("BridgeWrite"), 0);
        EXPECT_FALSE(b.dlg->deviceHandle.IsOpen());

        if (byLock)
            other->BridgeClose(held);
        else
            b.sim.Set(1, "faults=");
        // One 200 ms detection tick is enough to notice that the programmer is free and to replace
        // the in-use text with the normal six rows.
        b.Run(200);
        const auto report = PassedReport("VB000001");
        EXPECT_EQ(b.Lines(), std::vector<std::string>(report.begin(), report.begin() + 6));
        EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kStart));
        EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kPause));
        ExpectFinishedBox(b);
        b.Click(CSelfTestDlg::kStart);
        b.Run(60000);
        EXPECT_EQ(b.Lines(), PassedReport("VB000001"));
    }
}

// Unplugged mid-test (or joined by a second programmer), the test is abandoned
// but what it measured stays, red values included, with the interruption named
// in red on a last line in view; that report can be saved. Plugging a
// programmer in again begins a new list and allows a new test.
TEST(SelfTestDetection, UnpluggingDuringTheTestKeepsWhatWasMeasuredAndAllowsANewOne) {
    struct Case {
        const char* change;
        const char* undo;
        int afterMs;  // after Start
        const char* lastLine;
        bool pauseFirst;
    };
    // The cases cut the run at different places. At 10000 ms the window is at step 10, in the
    // middle of the flash scan; at 1400 ms it is at step 5, with the 3 V and 5 V readings done and
    // the third still to be read. The null entry stands for a second programmer being added.
    const Case cases[] = {
        {"plugged=0", "plugged=1", 10000, "检测中断：没有检测到Orva族Brisko", false},
        {"plugged=0", "plugged=1", 1400, "检测中断：没有检测到Orva族Brisko", false},
        {"plugged=0", "plugged=1", 10000, "检测中断：没有检测到Orva族Brisko", true},
        {nullptr, nullptr, 10000, "检测中断：检测到多个Orva族Brisko", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.change ? c.change : "second programmer") +
                     (c.pauseFirst ? ", paused" : "") + " at " + std::to_string(c.afterMs));
        TavikBench b(1);
        b.sim.Set(1, "selftest_volts=80,9E,00");  // 2.44V: the 3 V output is out of its limits
        b.Open();
        b.Click(CSelfTestDlg::kStart);
        b.Run(c.afterMs);
        // Step 3 reads the 3 V reply, so being past it guarantees that row 9 exists with its
        // out-of-limit colour, which is checked below.
        ASSERT_GT(b.dlg->testStep, 3);
        if (c.pauseFirst) b.Click(CSelfTestDlg::kPause);
        // Taken before the change, this is exactly what must survive the interruption.
        const auto before = b.Lines();
        const int step = b.dlg->testStep;
        if (c.change)
            b.sim.Set(1, c.change);
        else
            b.sim.AddProgrammers(1);
        if (c.pauseFirst) {
            // While paused nothing is looked at; Start looks again.
            b.Run(5000);
            EXPECT_EQ(b.Lines(), before);
            b.Click(CSelfTestDlg::kStart);
        }
        // Long enough for a tick in each case, as the flash steps are at most 2000 ms apart. That
        // tick must notice the change before it adds a result, or an extra row would appear
        // between the measured ones and the interruption line.
        b.Run(2000);
        auto& w = b.window();
        auto expected = before;
        expected.push_back(c.lastLine);
        const auto lines = b.Lines();
        EXPECT_EQ(lines, expected) << "at step " << step;
        const int last = static_cast<int>(expected.size()) - 1;
        EXPECT_EQ(w.ListBoxRowColour(CSelfTestDlg::kReport, last), CSelfTestDlg::kFailedColour);
        // The interruption must not redraw the earlier rows: the 2.44V reading on row 9 keeps its
        // red.
        EXPECT_EQ(w.ListBoxRowColour(CSelfTestDlg::kReport, 9), CSelfTestDlg::kOutOfLimit);
        EXPECT_EQ(w.ListBoxTopIndex(CSelfTestDlg::kReport), last);
        EXPECT_EQ(b.dlg->testStep, 0);
        EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kStart));
        EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kPause));
        EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kSave));
        EXPECT_FALSE(b.dlg->deviceHandle.IsOpen());
        EXPECT_EQ(b.events.back().what, "close");
        // After the interruption the window goes on looking for programmers, but for five more
        // seconds it must neither change the list nor send a byte.
        const auto writes = Writes(b).size();
        b.Run(5000);
        EXPECT_EQ(b.Lines(), expected);
        EXPECT_EQ(Writes(b).size(), writes);

        // The name is given without an extension; saving adds ".txt", which is why "cut.txt" is
        // read back.
        b.host.ExpectFileChoice(b.sim.temp.path() + "cut");
        b.sim.op.Expect("完成", "保存完毕", base::Icon::None);
        b.Click(CSelfTestDlg::kSave);
        std::string bytes;
        // Here the interruption line belongs to the saved report, unlike the closing line of a run
        // that ended with voltages out of limits, which is shown but not saved.
        ASSERT_TRUE(selftest::EncodeReport(expected, selftest::ReportEncoding::Gbk, bytes));
        EXPECT_EQ(ReadFile(b.sim.temp.path() + "cut.txt"), bytes);

        // The handle was closed, so the programmer can be opened again.
        if (c.undo)
            b.sim.Set(1, c.undo);
        else
            b.sim.Set(2, "plugged=0");
        // Either way exactly one programmer is left: the first is plugged in again, or the added
        // second one is pulled out. Detection then starts a fresh list of six rows.
        b.Run(2000);
        EXPECT_EQ(b.Lines().size(), 6u);
        EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kStart));
        EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kPause));
        EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kSave));
        ASSERT_TRUE(b.dlg->deviceHandle.IsOpen());
        // Back to the values that PassedReport expects, 3.01V, 4.85V and 0.00V. The voltages are
        // read during the test, so changing them after the programmer was opened still counts.
        b.sim.Set(1, "selftest_volts=9E,FF,00");
        ExpectFinishedBox(b);
        b.Click(CSelfTestDlg::kStart);
        b.Run(60000);
        EXPECT_EQ(b.Lines(), PassedReport("VB000001"));
    }
}

TEST(SelfTestDetection, ASecondProgrammerClosesTheFirstOnesHandle) {
    TavikBench b(1);
    b.Open();
    b.sim.AddProgrammers(1);
    // No test was running, so the list is simply replaced by the detection text, without an
    // interruption line.
    b.Run(200);
    EXPECT_EQ(b.Lines(), (std::vector<std::string>{"", "检测到多个Orva族Brisko"}));
    EXPECT_FALSE(b.dlg->deviceHandle.IsOpen());
    // Let go out of reset, then closed.
    ASSERT_GE(b.events.size(), 2u);
    // The order matters: the reset line is driven through the open handle, so the release has to
    // come before the close.
    EXPECT_EQ(b.events[b.events.size() - 2].what, "release");
    EXPECT_EQ(b.events.back().what, "close");
}

TEST(SelfTestSequence, APassedRunGivesTheWholeReportAndEndsAsTheTableSays) {
    TavikBench b(1);
    b.Open();
    ExpectFinishedBox(b);
    b.Click(CSelfTestDlg::kStart);
    EXPECT_FALSE(b.window().IsEnabled(CSelfTestDlg::kStart));
    b.Run(60000);
    EXPECT_EQ(b.Lines(), PassedReport("VB000001"));
    EXPECT_EQ(b.dlg->testStep, CSelfTestDlg::kFinished);
    auto& w = b.window();
    EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kStart));
    EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kPause));
    EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kSave));
    // Row 53 is the last of the 54, so the end of the report is in view.
    EXPECT_EQ(w.ListBoxTopIndex(CSelfTestDlg::kReport), 53);
    // The timer keeps going after the run, back at the 200 ms detection pace. That is how
    // unplugging this unit and plugging in the next one gets noticed without reopening the window.
    EXPECT_EQ(b.host.TimerInterval(*b.dlg, CSelfTestDlg::TIMER_TEST), 200);
    // The programmer stepped its lamps and its display through every pattern.
    const std::string record = ReadFile(b.sim.station.PathOf(1, "selftest"));
    for (const char* line : {"T\n", "P 3V -> 9E\n", "F erase -> 00\n", "F F0000-FFFFF -> 00\n",
                             "L POWER\nL ACT\nL ERROR\nL ALL\nL off\n",
                             "S welcome\nS animation\nS black\nS clear\n"}) {
        EXPECT_NE(record.find(line), std::string::npos) << line << " in\n" << record;
    }
    // Nothing is sent once it is over, and no new test can start.
    const size_t events = b.events.size();
    b.Run(5000);
    EXPECT_EQ(b.events.size(), events);
}

TEST(SelfTestSequence, EveryStepSendsItsBytesAtItsInterval) {
    TavikBench b(1);
    b.Open();
    ExpectFinishedBox(b);
    // The index and the time are both taken before Start, so the detection and set-up events are
    // skipped and the expected times count from the click.
    const size_t first = b.events.size();
    const base::TimePoint start = b.sim.clock.Now();
    b.Click(CSelfTestDlg::kStart);
    b.Run(60000);
    // From 900 ms on, a tick first reads the reply to the previous request and then sends the next
    // one. So the first 50 goes out at 400 ms and its 9E is read at 900 ms, just before the second
    // 50.
    std::vector<std::string> expected = {"200: release", "400: W 54",  "400: W 50",  "900: R 9E",
                                         "900: W 50",    "1400: R FF", "1400: W 50", "1900: R 00",
                                         "1900: W 46",   "2400: R 00", "2400: W 46"};
    // Step n reads the result of scan n - 7. Step 7 comes at 4400 ms with range 0, step 12 at
    // 14400 ms with range 5 and step 22 at 34400 ms with range F.
    for (int step = 7; step <= 22; ++step) {
        const std::string at = std::to_string(4400 + 2000 * (step - 7)) + ": ";
        expected.push_back(at + "R 00");
        // Step 22 takes the reply for the last range, so there is no further scan to ask for.
        if (step < 22) expected.push_back(at + "W 46");
    }
    // The lamp and display steps send a byte and read nothing back, because their result is judged
    // by the person watching the programmer.
    for (int step = 23; step <= 27; ++step)
        expected.push_back(std::to_string(36400 + 1000 * (step - 23)) + ": W 4C");
    for (int step = 28; step <= 31; ++step)
        expected.push_back(std::to_string(41400 + 3000 * (step - 28)) + ": W 53");
    // Step 31 also falls at 50400 ms, so the reset pulse follows the last display command within
    // the same tick and leaves the programmer running.
    expected.push_back("50400: reset");
    expected.push_back("50400: release");
    EXPECT_EQ(b.EventsSince(first, start), expected);
    // The trace holds the same bytes, one write each.
    EXPECT_EQ(b.sim.Count("0 BridgeWrite 54 => 0"), 1);
    EXPECT_EQ(b.sim.Count("0 BridgeWrite 50 => 0"), 3);
    // One erase plus sixteen scans make 17 commands with byte 46.
    EXPECT_EQ(b.sim.Count("0 BridgeWrite 46 => 0"), 17);
    EXPECT_EQ(b.sim.Count("0 BridgeWrite 4C => 0"), 5);
    EXPECT_EQ(b.sim.Count("0 BridgeWrite 53 => 0"), 4);
    // Twenty replies of one byte each: three voltages, the erase and sixteen scans.
    EXPECT_EQ(b.sim.Count("0 BridgeRead 1 => 0 [1]"), 20);
}

// The values are shown as measured; those out of their limits (3 V output 2.70
// to 3.30 V, 5 V output at least 4.50 V, no output at most 0.30 V) in red. A
// test with any of them ends as failed: a last red line in view says so and an
// error box names each value with its limits; the saved report is the run's 54
// lines all the same. A good unit ends with the box of a passed run.
TEST(SelfTestSequence, MeasuredVoltagesAreShownAndThoseOutOfLimitsEndTheTestAsFailed) {
    // The three entries of texts and red stand for the 3 V output, the 5 V output and no output,
    // in the order of the bytes in volts.
    struct Case {
        const char* volts;
        std::array<const char*, 3> texts;
        std::array<bool, 3> red;
        const char* lastLine;  // nullptr: a passed run, no line added
    };
    const std::string a3 = "失败项目：检测电源输出电路 - 输出3V     实际测量：";
    const std::string a5 = "失败项目：检测电源输出电路 - 输出5V     实际测量：";
    const std::string a0 = "失败项目：检测电源输出电路 - 不输出     实际测量：";
    // ED and EC, like 10 and 11, are one count apart, so each pair puts a limit between two
    // neighbouring readings: 4.51V passes and 4.49V fails, 0.30V passes and 0.32V fails.
    const Case cases[] = {
        {"00,9E,FF",
         {"0.00V", "3.01V", "4.85V"},
         {true, true, true},
         "自动检测失败：输出3V、输出5V、不输出 实际测量值超出范围"},
        {"00,00,00",
         {"0.00V", "0.00V", "0.00V"},
         {true, true, false},
         "自动检测失败：输出3V、输出5V 实际测量值超出范围"},
        {"9E,FF,00", {"3.01V", "4.85V", "0.00V"}, {false, false, false}, nullptr},
        // The edges, as shown: 2.70, 4.51, 0.30 within; 3.31, 4.49, 0.32 out.
        {"8E,ED,10", {"2.70V", "4.51V", "0.30V"}, {false, false, false}, nullptr},
        {"AE,EC,11",
         {"3.31V", "4.49V", "0.32V"},
         {true, true, true},
         "自动检测失败：输出3V、输出5V、不输出 实际测量值超出范围"},
        {"80,E0,20",
         {"2.44V", "4.26V", "0.61V"},
         {true, true, true},
         "自动检测失败：输出3V、输出5V、不输出 实际测量值超出范围"},
        {"9E,FF,20",
         {"3.01V", "4.85V", "0.61V"},
         {false, false, true},
         "自动检测失败：不输出 实际测量值超出范围"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        TavikBench b(1);
        b.sim.Set(1, std::string("selftest_volts=") + c.volts);
        b.Open();
        // The box lists just the values that are out of limits, in the order they were measured.
        // For "00,00,00" it names the 3 V and 5 V outputs with 0.00V and leaves out the third,
        // whose 0.00V is within its limit.
        if (c.lastLine) {
            std::string box = "自动检测失败\n实际测量值超出范围";
            const std::string* items[] = {&a3, &a5, &a0};
            const char* limits[] = {"（范围：2.70V ~ 3.30V）", "（范围：不低于4.50V）",
                                    "（范围：不高于0.30V）"};
            for (size_t k = 0; k < 3; ++k) {
                if (c.red[k]) box += "\n" + *items[k] + c.texts[k] + limits[k];
            }
            b.sim.op.Expect("错误", box, base::Icon::Error);
        } else {
            ExpectFinishedBox(b);
        }
        b.Click(CSelfTestDlg::kStart);
        b.Run(60000);
        // Without this a run that never showed its box could still pass the checks on the list.
        EXPECT_TRUE(b.sim.op.AllSeen());
        EXPECT_EQ(b.dlg->testStep, CSelfTestDlg::kFinished);
        const auto lines = b.Lines();
        // Being out of limits does not stop the run: the flash, lamp and display sections follow
        // as usual, so the report has its full 54 rows. A missing reply, by contrast, ends the run
        // on the spot.
        ASSERT_EQ(lines.size(), 54u);
        EXPECT_EQ(lines[9], std::string("     - 输出3V     实际测量：") + c.texts[0]);
        EXPECT_EQ(lines[10], std::string("     - 输出5V     实际测量：") + c.texts[1]);
        EXPECT_EQ(lines[11], std::string("     - 不输出     实际测量：") + c.texts[2]);
        auto shown = lines;
        if (c.lastLine) shown.push_back(c.lastLine);
        // ListLines() is what the list box holds, including the closing red line, while Lines()
        // gave the 54 report rows without it.
        EXPECT_EQ(b.dlg->ListLines(), shown);
        auto& w = b.window();
        for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
            // Rows 9 to 11 map to red[0] to red[2]. Row 54 exists only when a closing line was
            // added, so in a passed run that part of the condition never applies.
            const bool red =
                (row >= 9 && row <= 11 && c.red[static_cast<size_t>(row - 9)]) || row == 54;
            EXPECT_EQ(w.ListBoxRowColour(CSelfTestDlg::kReport, row),
                      red ? std::optional<ui::Rgb>(CSelfTestDlg::kOutOfLimit) : std::nullopt)
                << row;
        }
        EXPECT_EQ(w.ListBoxTopIndex(CSelfTestDlg::kReport), c.lastLine ? 54 : 53);
        EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kSave));
        EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kPause));
        // The saved report is the run's lines, colours and the closing line aside.
        b.host.ExpectFileChoice(b.sim.temp.path() + "r");
        b.sim.op.Expect("完成", "保存完毕", base::Icon::None);
        b.Click(CSelfTestDlg::kSave);
        std::string expected;
        ASSERT_TRUE(selftest::EncodeReport(lines, selftest::ReportEncoding::Gbk, expected));
        EXPECT_EQ(ReadFile(b.sim.temp.path() + "r.txt"), expected);
        // Plugged in again, the next unit starts from a clean list.
        b.sim.Set(1, "plugged=0");
        b.Run(200);
        b.sim.Set(1, "plugged=1");
        b.Run(200);
        EXPECT_EQ(b.dlg->ListLines().size(), 6u);
        // A leftover verdict row would make the new list treat one of its own rows as the closing
        // line.
        EXPECT_FALSE(b.dlg->verdictRow);
    }
}

// One way for a test to fail and all that must follow from it. A request is sent one step before
// its reply is read, so writes is failedStep - 1: a failure at step 12 comes after 11 bytes.
struct FailureCase {
    const char* setting;
    int failedStep;                      // the step that finds the failure
    std::vector<std::string> lastLines;  // the end of the list, the failed line first
    size_t lineCount;
    int writes;    // bytes sent in all
    int interval;  // timer 101 after the failure
    const char* box;
};

// A failed item is marked "失败！" (with "（无应答）" when nothing came back) and
// drawn red; a box names it; Pause is disabled, as nothing is left to pause.
TEST(SelfTestSequence, EveryFailureIsMarkedInRedAndNamedWithNothingSentAfter) {
    const std::string noReply = "     失败！（无应答）";
    // The no-reply number counts expected replies: 1 to 3 are the voltages, 4 the erase and 5
    // onwards the scans, so 10 is range 5, read at step 12. The line count is the rows before the
    // failure plus the failed row and a blank one: for range 5 that is 22 + 2 = 24.
    const FailureCase cases[] = {
        {"selftest_no_reply=1",
         3,
         {"     - 输出3V" + noReply, ""},
         11,
         2,
         500,
         "自动检测失败\n失败项目：检测电源输出电路 - 输出3V\n编程器没有应答"},
        {"selftest_no_reply=2",
         4,
         {"     - 输出5V" + noReply, ""},
         12,
         3,
         500,
         "自动检测失败\n失败项目：检测电源输出电路 - 输出5V\n编程器没有应答"},
        {"selftest_no_reply=3",
         5,
         {"     - 不输出" + noReply, ""},
         13,
         4,
         500,
         "自动检测失败\n失败项目：检测电源输出电路 - 不输出\n编程器没有应答"},
        {"selftest_no_reply=4",
         6,
         {"     - 全片擦除" + noReply, ""},
         18,
         5,
         2000,
         "自动检测失败\n失败项目：检测内置闪存 - 全片擦除\n编程器没有应答"},
        {"selftest_erase_fails=1",
         6,
         {"     - 全片擦除     失败！", ""},
         18,
         5,
         2000,
         "自动检测失败\n失败项目：检测内置闪存 - 全片擦除"},
        {"selftest_no_reply=10",
         12,
         {Range('5') + noReply, ""},
         24,
         11,
         2000,
         "自动检测失败\n失败项目：检测内置闪存 - 扫描 0x50000 ~ 0x5FFFF\n编程器没有应答"},
        {"selftest_scan_fails=5",
         12,
         {Range('5') + "     失败！", ""},
         24,
         11,
         2000,
         "自动检测失败\n失败项目：检测内置闪存 - 扫描 0x50000 ~ 0x5FFFF"},
        {"selftest_scan_fails=F",
         22,
         {Range('F') + "     失败！", ""},
         34,
         21,
         2000,
         "自动检测失败\n失败项目：检测内置闪存 - 扫描 0xF0000 ~ 0xFFFFF"},
        {"faults=silent",
         3,
         {"     - 输出3V" + noReply, ""},
         11,
         2,
         500,
         "自动检测失败\n失败项目：检测电源输出电路 - 输出3V\n编程器没有应答"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        TavikBench b(1);
        b.sim.Set(1, c.setting);
        b.Open();
        b.Click(CSelfTestDlg::kStart);
        // The first reply is due at 900 ms, so queuing the box after the click is still in time,
        // as the clock has not moved yet.
        b.sim.op.Expect("错误", c.box, base::Icon::Error);
        b.Run(60000);
        EXPECT_TRUE(b.sim.op.AllSeen());
        EXPECT_EQ(b.dlg->testStep, CSelfTestDlg::kFailed);
        ASSERT_TRUE(b.dlg->failure);
        EXPECT_EQ(b.dlg->failure->step, c.failedStep);
        const auto lines = b.Lines();
        ASSERT_EQ(lines.size(), c.lineCount);
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.lastLines.size()),
                                           lines.end()),
                  c.lastLines);
        // The lines before the failure are those of a passed run, none of them red.
        const auto passed = PassedReport("VB000001");
        // The number of untouched rows is also the index of the failed row, which is why the
        // colour check below compares row with before. The blank row after it stays uncoloured.
        const size_t before = c.lineCount - c.lastLines.size();
        EXPECT_EQ(
            std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(before)),
            std::vector<std::string>(passed.begin(), passed.begin() + static_cast<long>(before)));
        for (size_t row = 0; row < lines.size(); ++row) {
            EXPECT_EQ(
                b.window().ListBoxRowColour(CSelfTestDlg::kReport, static_cast<int>(row)),
                row == before ? std::optional<ui::Rgb>(CSelfTestDlg::kFailedColour) : std::nullopt)
                << row;
        }
        EXPECT_EQ(static_cast<int>(Writes(b).size()), c.writes);
        // Save comes with the next tick; neither Start nor Pause can be pressed.
        EXPECT_TRUE(b.window().IsEnabled(CSelfTestDlg::kSave));
        EXPECT_FALSE(b.window().IsEnabled(CSelfTestDlg::kPause));
        EXPECT_FALSE(b.window().IsEnabled(CSelfTestDlg::kStart));
        // The failure leaves the timer at the pace of the step that found it, 500 ms for voltages
        // and 2000 ms for flash, instead of returning to 200 ms.
        EXPECT_EQ(b.host.TimerInterval(*b.dlg, CSelfTestDlg::TIMER_TEST), c.interval);
        // The timer is still running, so this proves that later ticks neither send another byte
        // nor move the window out of the failed state.
        b.Run(10000);
        EXPECT_EQ(static_cast<int>(Writes(b).size()), c.writes);
        EXPECT_EQ(b.dlg->testStep, CSelfTestDlg::kFailed);
    }
}

TEST(SelfTestSequence, SaveWaitsForTheTickAfterAFailure) {
    TavikBench b(1);
    b.sim.Set(1, "selftest_no_reply=1");
    b.Open();
    b.Click(CSelfTestDlg::kStart);
    b.sim.op.Expect("错误", "自动检测失败\n失败项目：检测电源输出电路 - 输出3V\n编程器没有应答",
                    base::Icon::Error);
    b.Run(900);  // step 3 at 900 ms finds no reply
    EXPECT_EQ(b.dlg->testStep, CSelfTestDlg::kFailed);
    EXPECT_FALSE(b.window().IsEnabled(CSelfTestDlg::kSave));
    // One more 500 ms tick at the unchanged interval is what enables Save.
    b.Run(500);
    EXPECT_TRUE(b.window().IsEnabled(CSelfTestDlg::kSave));
}

TEST(SelfTestPause, ResumingContinuesAtTheSameStepAtItsPace) {
    struct Case {
        int pauseAfterMs;  // after Start
        int step;
        int resumeInterval;
    };
    // Step 12 waits for range 5 (2000 ms ticks); step 3 for the 3 V reading,
    // resumed at 1000 ms, not 500 ms.
    for (const Case& c : {Case{13000, 12, 2000}, Case{500, 3, 1000}}) {
        TavikBench b(1);
        b.Open();
        ExpectFinishedBox(b);
        b.Click(CSelfTestDlg::kStart);
        b.Run(c.pauseAfterMs);
        ASSERT_EQ(b.dlg->testStep, c.step);
        b.Click(CSelfTestDlg::kPause);
        auto& w = b.window();
        EXPECT_TRUE(w.IsEnabled(CSelfTestDlg::kStart));
        EXPECT_FALSE(w.IsEnabled(CSelfTestDlg::kPause));
        const auto lines = b.Lines();
        const size_t events = b.events.size();
        // Far longer than a step, so a timer left running by Pause would show up as a new row or
        // event.
        b.Run(20000);
        EXPECT_EQ(b.Lines(), lines);
        EXPECT_EQ(b.events.size(), events);
        b.Click(CSelfTestDlg::kStart);
        EXPECT_EQ(b.host.TimerInterval(*b.dlg, CSelfTestDlg::TIMER_TEST), c.resumeInterval);
        // Exactly one tick, so the step may advance by one and no more. A request repeated on
        // resuming would show up as a write before the read.
        b.Run(c.resumeInterval);
        // The pending reply is read first.
        ASSERT_GT(b.events.size(), events);
        EXPECT_EQ(b.events[events].what.substr(0, 2), "R ");
        EXPECT_EQ(b.dlg->testStep, c.step + 1);
        b.Run(60000);
        EXPECT_EQ(b.Lines(), PassedReport("VB000001"));
    }
}

TEST(SelfTestPause, PauseBeforeStartStopsTheDetectionToo) {
    TavikBench b(1);
    b.Open();
    b.Click(CSelfTestDlg::kPause);
    b.sim.AddProgrammers(1);
    // Pause stops the timer that detection shares with the test, so the second programmer stays
    // unnoticed and the old six rows remain.
    b.Run(5000);
    EXPECT_EQ(b.Lines().size(), 6u);
    b.Click(CSelfTestDlg::kStart);
    // Start enters step 1 without looking first; the next tick does the detection and takes it
    // back to 0. Nothing has been measured by then, so the list is replaced instead of getting an
    // interruption line.
    EXPECT_EQ(b.dlg->testStep, 1);
    b.Run(200);
    EXPECT_EQ(b.Lines(), (std::vector<std::string>{"", "检测到多个Orva族Brisko"}));
    EXPECT_EQ(b.dlg->testStep, 0);
    EXPECT_EQ(b.sim.Count("BridgeWrite"), 0);
}

// Starts its tests from a finished, passed run with Save enabled. googletest builds a new fixture
// for each test, so the files and queued boxes of one can't reach another.
class SelfTestSave : public ::testing::Test {
protected:
    void SetUp() override {
        b.Open();
        ExpectFinishedBox(b);
        b.Click(CSelfTestDlg::kStart);
        b.Run(60000);
        // A fatal failure in SetUp keeps the test body from running, so no save is tried on an
        // unfinished report.
        ASSERT_EQ(b.dlg->testStep, CSelfTestDlg::kFinished);
        folder = b.sim.temp.path();
    }
    // The click goes through the chooser and its boxes before it returns. The file choices and
    // expected boxes must therefore be queued first, in the order they will come up.
    void Save() { b.Click(CSelfTestDlg::kSave); }
    void ExpectSaved() { b.sim.op.Expect("完成", "保存完毕", base::Icon::None); }

    TavikBench b{1};
    std::string folder;
};

TEST_F(SelfTestSave, TheReportIsWrittenInGbkWithCrLfAndReadsBackAsTheList) {
    b.host.ExpectFileChoice(folder + "report");
    ExpectSaved();
    Save();
    ASSERT_EQ(b.host.fileChoices.size(), 1u);
    const auto& choice = b.host.fileChoices[0];
    EXPECT_EQ(choice.title, "保存");
    EXPECT_EQ(choice.filter, "Text file(*.txt)|*.txt");
    EXPECT_EQ(choice.defaultExtension, "");
    EXPECT_EQ(choice.initialName, "");
    // The chooser's own words are the tool's, whatever Qt has installed.
    ASSERT_TRUE(choice.words);
    EXPECT_EQ(choice.words->accept, "保存(&S)");
    EXPECT_EQ(choice.words->reject, "取消");
    EXPECT_EQ(choice.words->columns,
              (std::vector<std::string>{"名称", "大小", "类型", "修改日期"}));
    EXPECT_EQ(choice.words->folderType, "文件夹");
    EXPECT_EQ(choice.words->locale, "zh_CN");

    const std::string bytes = ReadFile(folder + "report.txt");
    std::string text;
    ASSERT_TRUE(selftest::GbkToUtf8(bytes, text));
    std::string expected;
    // The last row is followed by CR LF as well, so the file ends with a line break and its breaks
    // number the same as the rows.
    for (const auto& line : PassedReport("VB000001")) expected += line + "\r\n";
    EXPECT_EQ(text, expected);
    // GBK, not UTF-8: the first Chinese characters of line 1 are two bytes each.
    EXPECT_NE(bytes.find("\r\n\xD5\xD2\xB5\xBD"), std::string::npos);  // 找到
    // "正常" starts at the 35th column of the passed erase and scan lines.
    size_t at = 0;
    int lines = 0;
    // Splits the raw bytes at CR LF, counting from 0 so that the index equals the list row. Rows
    // 16 to 32 are the erase and the scans.
    for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines) {
        const std::string line = bytes.substr(at, end - at);
        if (lines >= 16 && lines <= 32) {
            // A GBK character takes two bytes, the width of two columns, so byte offsets work as
            // columns here. A scan row has 7 bytes of indent and dash, 4 for 扫描, 18 for the space
            // and the address range and 5 spaces: 34 in all.
            EXPECT_EQ(line.find("\xD5\xFD\xB3\xA3"), 34u) << lines;
        }
    }
    EXPECT_EQ(lines, 54);
}

TEST_F(SelfTestSave, ANameEndingInTxtGetsNoSecondOne) {
    b.host.ExpectFileChoice(folder + "report.txt");
    ExpectSaved();
    Save();
    EXPECT_FALSE(ReadFile(folder + "report.txt").empty());
    EXPECT_FALSE(std::ifstream(folder + "report.txt.txt").good());
}

TEST_F(SelfTestSave, AnExistingFileIsReplacedOnlyAfterYes) {
    std::ofstream(folder + "old.txt") << "keep";
    // The name without extension must still raise the question, which shows that the check is made
    // on the completed name "old.txt". Answering No brings the chooser back instead of ending the
    // save.
    b.host.ExpectFileChoice(folder + "old");
    b.sim.op.Expect("警告", "所选择的文件已经存在。覆盖原文件？", base::Icon::Warning,
                    base::Answer::No);
    b.host.ExpectFileChoice(folder + "old.txt");
    b.sim.op.Expect("警告", "所选择的文件已经存在。覆盖原文件？", base::Icon::Warning,
                    base::Answer::No);
    // An empty choice means the chooser was cancelled; it ends the loop of asking again.
    b.host.ExpectFileChoice(std::nullopt);  // the operator gives up
    Save();
    EXPECT_EQ(ReadFile(folder + "old.txt"), "keep");

    b.host.ExpectFileChoice(folder + "old.txt");
    b.sim.op.Expect("警告", "所选择的文件已经存在。覆盖原文件？", base::Icon::Warning,
                    base::Answer::Yes);
    ExpectSaved();
    Save();
    std::string bytes;
    ASSERT_TRUE(selftest::EncodeReport(b.Lines(), selftest::ReportEncoding::Gbk, bytes));
    EXPECT_EQ(ReadFile(folder + "old.txt"), bytes);
}

TEST_F(SelfTestSave, AFileThatCanNotBeWrittenIsReportedNotCalledSaved) {
    // The folder does not exist and saving must not create it. The failure box is followed by a
    // second chooser, which the empty choice closes.
    const std::string path = folder + "no-such-folder/report.txt";
    b.host.ExpectFileChoice(path);
    b.sim.op.Expect("错误", "保存失败：" + path + "\nNo such file or directory", base::Icon::Error);
    b.host.ExpectFileChoice(std::nullopt);
    Save();
    EXPECT_EQ(b.host.fileChoices.size(), 2u);
}

TEST_F(SelfTestSave, AFileWhoseFolderIsAFileIsReportedAndAnotherCanBeChosen) {
    std::ofstream(folder + "plain") << "x";
    b.host.ExpectFileChoice(folder + "plain/report");
    b.sim.op.Expect("错误", "保存失败：" + folder + "plain/report.txt\nNot a directory",
                    base::Icon::Error);
    b.host.ExpectFileChoice(folder + "report");
    ExpectSaved();
    Save();
    EXPECT_FALSE(ReadFile(folder + "report.txt").empty());
}

// A link, a FIFO, a folder or a device is refused before the overwrite
// question, saying what it is; another file can be chosen.
TEST_F(SelfTestSave, WhatIsNotARegularFileIsRefusedAndAnotherCanBeChosen) {
    const auto odd = testing_support::MakeOddPaths(folder, "r", ".txt");
    ASSERT_GE(odd.size(), 4u);
    std::vector<std::string> before;
    // One click on Save works through the whole queue: each refusal opens the chooser again, until
    // the ordinary name at the end is accepted. The snapshots are taken first, to show that no odd
    // path was changed by its refusal.
    for (const auto& o : odd) {
        before.push_back(testing_support::Snapshot(o.path));
        b.host.ExpectFileChoice(o.path);
        b.sim.op.Expect("错误", "保存失败：" + o.path + "\n" + o.reason, base::Icon::Error);
    }
    b.host.ExpectFileChoice(folder + "report");
    ExpectSaved();
    Save();
    for (size_t i = 0; i < odd.size(); ++i)
        EXPECT_EQ(testing_support::Snapshot(odd[i].path), before[i]) << odd[i].path;
    // Writing through a link would change the file behind it while the link itself looked the
    // same, so this content is checked separately.
    EXPECT_EQ(ReadFile(folder + "r-victim"), "precious");
    EXPECT_FALSE(ReadFile(folder + "report.txt").empty());
}

// A serial number with a character that GBK lacks: the report is not saved in
// part or with the character replaced, and the box says which line holds it.
TEST(SelfTestSaveUnencodable, AReportGbkCanNotHoldIsNotSaved) {
    TavikBench b(1);
    // The literal is split because a hex escape takes in all the hex digits that follow: "\x8001"
    // would be read as one escape. The four bytes are the UTF-8 form of U+1F600.
    b.sim.Set(1,
              "serial=VB\xF0\x9F\x98\x80"
              "01");
    b.Open();
    ExpectFinishedBox(b);
    b.Click(CSelfTestDlg::kStart);
    b.Run(60000);
    ASSERT_EQ(b.dlg->testStep, CSelfTestDlg::kFinished);
    const std::string folder = b.sim.temp.path();
    std::ofstream(folder + "old.txt") << "keep";
    b.host.ExpectFileChoice(folder + "report");
    // The serial number is in list row 2, and the box counts from 1, hence 第3行.
    b.sim.op.Expect("错误",
                    "保存失败：" + folder + "report.txt\n第3行有GBK字符集中没有的字符（U+1F600）",
                    base::Icon::Error);
    b.Click(CSelfTestDlg::kSave);
    EXPECT_FALSE(std::ifstream(folder + "report.txt").good());
    // Another file would fail the same way: the chooser is not opened again.
    EXPECT_EQ(b.host.fileChoices.size(), 1u);
    b.host.ExpectFileChoice(folder + "old");
    // The overwrite question comes before the encoding fails. Even after Yes the old file must
    // keep its content, so the report has to be encoded in full before the file is opened for
    // writing.
    b.sim.op.Expect("警告", "所选择的文件已经存在。覆盖原文件？", base::Icon::Warning,
                    base::Answer::Yes);
    b.sim.op.Expect("错误",
                    "保存失败：" + folder + "old.txt\n第3行有GBK字符集中没有的字符（U+1F600）",
                    base::Icon::Error);
    b.Click(CSelfTestDlg::kSave);
    EXPECT_EQ(ReadFile(folder + "old.txt"), "keep");
}

TEST(SelfTestWindow, TheAboutEntryOpensTheAboutDialog) {
    TavikBench b(1);
    b.Open();
    std::string caption;
    // The handler runs while the dialog is open, inside ChooseSystemMenu, so the caption is
    // already set when that call returns. Clicking OK ends the dialog.
    b.host.ExpectModal("selftest_about_dlg", [&](ui::HeadlessHost& host, ui::Dialog& about) {
        caption = host.WindowOf(about).Caption();
        host.Click(about, ui::kIdOk);
    });
    b.host.ChooseSystemMenu(*b.dlg, 0x10);
    EXPECT_EQ(caption, "关于 Tavik");
    // The mask leaves 0xF060 unchanged, so this is a command other than 0x10. No second dialog is
    // queued for it.
    b.host.ChooseSystemMenu(*b.dlg,
                            0xF060 & 0xFFE0);  // another system command: not the About entry
}

TEST(SelfTestWindow, ClosingLetsGoOfTheProgrammer) {
    TavikBench b(1);
    b.Open();
    b.Click(CSelfTestDlg::kStart);
    // Three seconds in, the window is at step 7 with a scan reply outstanding, so this closes it
    // in the middle of a test and not while idle.
    b.Run(3000);
    b.host.Close(*b.dlg);
    EXPECT_TRUE(b.dlg->Ended());
    b.host.Destroy(*b.dlg);
    ASSERT_GE(b.events.size(), 2u);
    EXPECT_EQ(b.events[b.events.size() - 2].what, "release");
    EXPECT_EQ(b.events.back().what, "close");
    // Closing and then destroying the window must close the handle once between them, not twice.
    EXPECT_EQ(b.sim.Count("0 BridgeClose => 0"), 1);
}

TEST(SelfTestWindow, EnterNeverClosesTheWindow) {
    TavikBench b(1);
    b.Open();
    b.host.PressEnter(*b.dlg);  // presses Start
    EXPECT_EQ(b.dlg->testStep, 1);
    // Called directly, because Enter goes to the default button while that one is enabled. The
    // base dialog's usual OK handling would end the window, so this one must not pass the call on.
    b.dlg->OnOK();
    EXPECT_FALSE(b.dlg->Ended());
}

}  // namespace
