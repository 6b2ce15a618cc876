#include <gtest/gtest.h>

#include <fstream>

#include "console/main_dlg.h"
#include "oper_bench.h"
#include "operations/single_oper_dlg.h"

namespace {

using console::CMainDlg;
using operations::CSingleOperDlg;

class ModeEntriesTest : public testing::Test {
protected:
    ModeEntriesTest() {
        std::ofstream(bench.console.PathOf("MCUType.mcu")) << operations_test::kMcuText;
        bench.host.Show(main);
    }
    ui::HeadlessWindow& W() { return bench.host.WindowOf(main); }
    int Opens() const { return bench.Count("BridgeOpen"); }

    testing_support::ConsoleBench bench{1};
    CMainDlg main{bench.host, *bench.bridge, bench.console};
};

TEST_F(ModeEntriesTest, OfflineSetSendsTheProductAndTheListShowsIt) {
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 1), "      ??????");
    bench.host.ExpectModal("single_oper_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        auto& w = host.WindowOf(d);
        EXPECT_EQ(w.Caption(), "Single Operation - No.01 (VB000001) - Off-line");
        const auto group = w.TreeChildren(CSingleOperDlg::kTree, ui::kTreeRoot).at(0);
        host.SelectTreeNode(d, CSingleOperDlg::kTree,
                            w.TreeChildren(CSingleOperDlg::kTree, group).at(0));
        host.SelectRow(d, CSingleOperDlg::kList, 1);
        host.DoubleClickRow(d, CSingleOperDlg::kList, 1);
        host.Close(d);
    });
    bench.op.Expect("INFO", "New product is set to the programmer.", base::Icon::None);
    bench.ClearTrace();
    bench.host.Click(main, CMainDlg::kOfflineSet);
    EXPECT_TRUE(bench.console.OfflineMode);
    const auto trace = bench.Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "0 BridgeWrite 4C 02 => 0"), trace.end())
        << "taken";
    EXPECT_EQ(Opens(), 1) << "the list was rebuilt";
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 1), "OV10A116SP  ");
    EXPECT_TRUE(bench.host.TimerActive(main, CMainDlg::TIMER_SCAN));
}

TEST_F(ModeEntriesTest, OnlineTestOpensTheDialogWithoutRebuildingTheList) {
    bench.host.ExpectModal("single_oper_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        EXPECT_TRUE(host.WindowOf(d).IsVisible(CSingleOperDlg::kProgram));
        EXPECT_EQ(host.WindowOf(d).Caption(), "Single Operation - No.01 (VB000001) - On-line");
        host.Close(d);
    });
    bench.ClearTrace();
    bench.host.Click(main, CMainDlg::kOnlineTest);
    EXPECT_FALSE(bench.console.OfflineMode);
    EXPECT_EQ(Opens(), 0);
    EXPECT_TRUE(bench.host.TimerActive(main, CMainDlg::TIMER_SCAN));
}

TEST_F(ModeEntriesTest, FailedResetOpensNothingAndTheScanGoesOn) {
    bench.Set(1, "faults=reset-fail");
    bench.op.ExpectError("Can not reset the programmer!\nNo.01 stayed busy after its reset.");
    bench.host.Click(main, CMainDlg::kOfflineSet);  // an unexpected dialog would fail
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_TRUE(bench.host.TimerActive(main, CMainDlg::TIMER_SCAN));
}

TEST_F(ModeEntriesTest, LogAndHelpOpenWithTheDesktopOrSaySoNot) {
    struct Case {
        int button;
        const char* file;
        bool exists, desktopOpens;
        const char* failure;  // nullptr: opened
    };
    const Case cases[] = {
        {CMainDlg::kLog, "Orva Family Brisko History.log", true, true, nullptr},
        {CMainDlg::kLog, "Orva Family Brisko History.log", true, false, "Can not open log file!"},
        {CMainDlg::kLog, "Orva Family Brisko History.log", false, true, "Can not open log file!"},
        {CMainDlg::kHelp, "Orva Family Brisko User's Manual.pdf", true, true, nullptr},
        {CMainDlg::kHelp, "Orva Family Brisko User's Manual.pdf", true, false,
         "Can not open user manual!"},
        {CMainDlg::kHelp, "Orva Family Brisko User's Manual.pdf", false, true,
         "Can not open user manual!"},
    };
    for (const auto& c : cases) {
        const std::string path = bench.console.PathOf(c.file);
        std::filesystem::remove(path);
        if (c.exists) std::ofstream(path) << "x";
        bench.host.desktopOpens = c.desktopOpens;
        bench.host.opened.clear();
        // A missing manual names where it was looked for.
        if (c.failure) {
            bench.op.ExpectError(c.button == CMainDlg::kHelp ? std::string(c.failure) + "\n" + path
                                                             : std::string(c.failure));
        }
        bench.host.Click(main, c.button);
        EXPECT_TRUE(bench.op.AllSeen()) << c.file;
        if (!c.failure) {
            EXPECT_EQ(bench.host.opened, std::vector<std::string>{path});
        }
    }
}

// An installed console writes its log in its data folder and reads the manual
// from the share folder, never the other way round.
TEST_F(ModeEntriesTest, InstalledConsoleOpensTheLogFromDataAndTheManualFromShare) {
    testing_support::TempFolder share;
    bench.console.ShareFolder = share.path();
    const std::string log = bench.console.PathOf("Orva Family Brisko History.log");
    const std::string manual = share.path() + "Orva Family Brisko User's Manual.pdf";
    std::ofstream(log) << "x";
    std::ofstream(bench.console.PathOf("Orva Family Brisko User's Manual.pdf"))
        << "beside the data";
    bench.host.desktopOpens = true;
    bench.host.opened.clear();
    bench.op.ExpectError("Can not open user manual!\n" + manual);
    bench.host.Click(main, CMainDlg::kHelp);
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_TRUE(bench.host.opened.empty());

    std::ofstream(manual) << "x";
    bench.host.Click(main, CMainDlg::kLog);
    bench.host.Click(main, CMainDlg::kHelp);
    EXPECT_EQ(bench.host.opened, (std::vector<std::string>{log, manual}));
}

}  // namespace
