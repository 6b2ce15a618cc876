// The hidden gesture on the main window's empty list, and the update it starts,
// on a station whose only programmer has its boot-mode jumpers fitted.
#include <gtest/gtest.h>

#include "console/main_dlg.h"
#include "support/firmware_bench.h"

namespace {

using base::Icon;
using console::CMainDlg;
using testing_support::Bytes;
using testing_support::FirmwareBench;

// Compared as a whole with the text shown, so it has to match the prompt to the letter, line break
// included.
constexpr const char* kPrompt =
    "Enter update mode...\nPlease insert the programmer and then click OK.";

// Gives each test a shown window with an empty list although a programmer is attached, which is
// the state the gesture needs.
class UpdateGestureTest : public testing::Test {
protected:
    // The error is announced before Show, which resets the programmer while building the list. The
    // assertion then makes sure that the list is empty, as the gesture would otherwise be cleared.
    void SetUp() override {
        // A programmer in boot mode does not come out of reset: it is never listed.
        bench.op.ExpectError(
            "Can not reset the programmer!\nNo.01 (USB serial number VB000001, port 1-1.1) "
            "stayed busy after its reset.");
        bench.host.Show(dlg);
        ASSERT_EQ(bench.host.WindowOf(dlg).ListCount(CMainDlg::kList), 0);
    }
    void TearDown() override { bench.host.Destroy(dlg); }
    // Lets n scan intervals pass, 600 ms for n = 3; with 0 no time passes and no tick is counted.
    void Tick(int n = 1) {
        bench.host.RunFor(std::chrono::milliseconds(n * CMainDlg::kScanIntervalMs));
    }
    // Row -1 is a double-click on the list where there is no row.
    void Left() { bench.host.DoubleClickRow(dlg, CMainDlg::kList, -1); }
    void Right() { bench.host.RightDoubleClick(dlg, CMainDlg::kList); }

    // Declared before the dialog, which is built from its host, bridge and console and must be
    // destroyed first.
    FirmwareBench bench;
    CMainDlg dlg{bench.host, *bench.bridge, bench.console};
};

TEST_F(UpdateGestureTest, TheGestureUpdatesTheProgrammerAndTheScanResumes) {
    // Two separate blocks, the second ending exactly at 0x0FFFFF (0x0FFFD0 plus 48 bytes), so both
    // a gap and the last addresses are covered.
    const testing_support::Records records = {{0x0FC000, Bytes(200, 3)}, {0x0FFFD0, Bytes(48, 9)}};
    const std::string file = bench.WriteMot("fw.mot", records);
    bench.op.Expect("UPDATE", kPrompt, Icon::None);
    bench.op.Expect("INFO", "The programmer is updated.\nDisconnected the USB cable.", Icon::None);
    bench.host.ExpectFileChoice(file);
    // Lets the update's own dialog run without a script for it.
    bench.host.runUnscriptedModals = true;
    int scansDuringUpdate = 0;
    // Called after each timer of the host. A timer of another dialog means that the update is
    // running, and the main window's scan must be stopped then.
    bench.host.afterTimer = [&](ui::Dialog& d) {
        if (&d != &dlg && bench.host.TimerActive(dlg, CMainDlg::TIMER_SCAN)) ++scansDuringUpdate;
    };
    // Two ticks and then three make five, below the limit of eight, so the last double-click
    // starts the update and returns when it is over.
    Left();
    Tick(2);
    Right();
    Tick(3);
    Left();
    EXPECT_EQ(scansDuringUpdate, 0);
    EXPECT_EQ(bench.Firmware(), FirmwareBench::Expected(records));
    EXPECT_EQ(dlg.updateGesture, 0u);
    EXPECT_EQ(bench.host.TimerInterval(dlg, CMainDlg::TIMER_SCAN), 200);
    // Every successful open has its close, so neither the scan nor the update leaves a handle
    // behind.
    EXPECT_EQ(bench.Count("BridgeOpen => 0"), bench.Count("BridgeClose => 0"));
    EXPECT_FALSE(bench.console.CurrentProgrammer.IsOpen());
}

TEST_F(UpdateGestureTest, TheLastLeftDoubleClickMustComeBeforeTheEighthTick) {
    struct Case {
        int ticksBeforeRight, ticksBeforeLeft;
        bool starts;
    };
    // The ticks of both stages are added up: 3 + 4 = 7 still starts the update, 4 + 4 = 8 does
    // not, and it makes no difference in which stage they pass.
    const Case cases[] = {{0, 0, true},  {7, 0, true},  {3, 4, true}, {0, 7, true},
                          {8, 0, false}, {4, 4, false}, {0, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticksBeforeRight) + " + " +
                     std::to_string(c.ticksBeforeLeft));
        // A case that came too late leaves stage 1 behind, which would upset the next case.
        dlg.updateGesture = 0;
        if (c.starts) {
            bench.op.Expect("UPDATE", kPrompt, Icon::None);
            bench.op.Expect("INFO", "The updating is canceled.\nDisconnected the USB cable.",
                            Icon::None);
            // No file is chosen, so the update ends as canceled and the cases stay independent of
            // any firmware file.
            bench.host.ExpectFileChoice(std::nullopt);
            bench.host.runUnscriptedModals = true;
        }
        Left();
        Tick(c.ticksBeforeRight);
        Right();
        Tick(c.ticksBeforeLeft);
        Left();
        EXPECT_TRUE(bench.op.AllSeen());
        // Too late: the left double-click begins a new gesture.
        EXPECT_EQ(dlg.updateGesture, c.starts ? 0u : 1u);
    }
}

TEST_F(UpdateGestureTest, OnlyLeftRightLeftInThatOrderStartsIt) {
    Right();
    EXPECT_EQ(dlg.updateGesture, 0u);
    Left();
    Tick();
    // The low byte holds the stage and the bits above it the ticks since the first double-click:
    // 0x101 is stage 1 after one tick.
    EXPECT_EQ(dlg.updateGesture, 0x101u);
    Left();  // again: stage 1 with no ticks
    EXPECT_EQ(dlg.updateGesture, 1u);
    Right();
    Right();  // a second right double-click changes nothing
    EXPECT_EQ(dlg.updateGesture, 2u);
}

TEST(UpdateGesture, DoubleClicksOnAListWithProgrammersClearIt) {
    testing_support::ConsoleBench bench(1);
    CMainDlg dlg(bench.host, *bench.bridge, bench.console);
    bench.host.Show(dlg);
    ASSERT_EQ(bench.host.WindowOf(dlg).ListCount(CMainDlg::kList), 1);
    for (int button = 0; button < 2; ++button) {
        // Stage 2 after three ticks, where one more left double-click would start the update on an
        // empty list. With a line in the list either button must clear it instead.
        dlg.updateGesture = 0x302;
        if (button == 0) {
            bench.host.DoubleClickRow(dlg, CMainDlg::kList, 0);
        } else {
            bench.host.RightDoubleClick(dlg, CMainDlg::kList);
        }
        EXPECT_EQ(dlg.updateGesture, 0u);
    }
    // The second sign that no update began: this baud rate was never set on the programmer.
    EXPECT_EQ(bench.Count("BridgeSetBaudRate 25000"), 0);
    bench.host.Destroy(dlg);
}

}  // namespace
