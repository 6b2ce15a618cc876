/*
 * Drives the main window on a headless host against a simulated programmer station and checks what
 * its buttons lead to. Modal dialogs and message boxes are announced before the click that raises
 * them, because the click runs them to their end before the test goes on. The tests then read the
 * bridge trace, the window's list, the scan timer and the host's list of opened files. These
 * records add up over a test, so they are cleared just before the action that is to be judged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/main_dlg.h"
#include "journal/journal.h"
#include "oper_bench.h"
#include "operations/single_oper_dlg.h"

namespace {

using console::CMainDlg;
using operations::CSingleOperDlg;

// The window is already shown when a test body starts, so whatever showing it sent is in the trace
// by then, and faults set in a body come after it.
class ModeEntriesTest : public testing::Test {
protected:
    ModeEntriesTest() {
        std::ofstream(bench.console.PathOf("MCUType.mcu")) << operations_test::kMcuText;
        bench.host.Show(main);
    }
    ui::HeadlessWindow& W() { return bench.host.WindowOf(main); }
    // Counts from the last ClearTrace(). A rebuild of the programmer list shows up as one more
    // open, so 0 means that the list was left alone.
    int Opens() const { return bench.Count("BridgeOpen"); }

    // Must stay declared before `main`, which is built from its host, bridge and console; members
    // are also destroyed in reverse order, so the window goes first.
    testing_support::ConsoleBench bench{1};
    CMainDlg main{bench.host, *bench.bridge, bench.console};
};

TEST_F(ModeEntriesTest, OfflineSetSendsTheProductAndTheListShowsIt) {
    // The placeholder shows that no product is set yet, so the name found at the end can only come
    // from the choice made in the dialog.
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 1), "      ??????");
    bench.host.ExpectModal("single_oper_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        auto& w = host.WindowOf(d);
        EXPECT_EQ(w.Caption(), "Single Operation - No.01 (VB000001) - Off-line");
        const auto group = w.TreeChildren(CSingleOperDlg::kTree, ui::kTreeRoot).at(0);
        // The tree has two levels here: the first group under the root, then that group's first
        // child. Selecting the child comes before the row is picked from the list.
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
    // The entry is compared whole, with its result 0 at the end, so a write that was sent but
    // returned something else does not count.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "0 BridgeWrite 4C 02 => 0"), trace.end())
        << "taken";
    EXPECT_EQ(Opens(), 1) << "the list was rebuilt";
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 1), "OV10A116SP  ");
    // The scan has to be running again once the dialog has closed, or the window would stop
    // following the programmers.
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
    // Set after the fixture has shown the window, so the fault meets the reset made by the click
    // and not the start-up.
    bench.Set(1, "faults=reset-fail");
    bench.op.ExpectError("Can not reset the programmer!\nNo.01 stayed busy after its reset.");
    bench.host.Click(main, CMainDlg::kOfflineSet);  // an unexpected dialog would fail
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_TRUE(bench.host.TimerActive(main, CMainDlg::TIMER_SCAN));
}

// A desktop in a folder: xdg-open on its PATH or not, and the viewers its
// associations name.
struct FakeDesktop {
    // `NoOpener` leaves out only xdg-open and `NoViewers` only the associations, so each case
    // lacks one thing at a time.
    enum Has { Everything, NoOpener, NoViewers };
    explicit FakeDesktop(Has has) {
        std::filesystem::create_directories(root.path() + "bin");
        std::filesystem::create_directories(root.path() + "usr/share/applications");
        if (has != NoOpener) {
            std::ofstream(root.path() + "bin/xdg-open") << "#!/bin/sh\n";
            // A stream creates the script without the execute bit; owner_all adds it, so that the
            // file can pass for a program.
            std::filesystem::permissions(root.path() + "bin/xdg-open",
                                         std::filesystem::perms::owner_all);
        }
        if (has != NoViewers) {
            std::ofstream(root.path() + "usr/share/applications/mimeinfo.cache")
                << "[MIME Cache]\napplication/pdf=evince.desktop;\ntext/plain=mousepad.desktop;\n";
        }
        places.root = base::SystemRoot(root.path());
        // Written as seen from `places.root`: "/bin" stands for the bin folder made above, not for
        // the real one of the machine running the test.
        places.path = "/bin";
    }
    testing_support::TempFolder root;
    base::DesktopPlaces places;
};

// Log and Help open their file with the desktop. When that fails the box says
// so; for a file that is there, its second line names what the desktop lacks
// and the package that gives it (a missing file is not the viewer's fault);
// Help names where it looked for the manual last.
TEST_F(ModeEntriesTest, LogAndHelpOpenWithTheDesktopOrSaySoNot) {
    constexpr const char* kNoOpener =
        "No program to open files with is installed (xdg-open): sudo apt install xdg-utils";
    struct Case {
        int button;
        const char* file;
        bool exists, desktopOpens;
        FakeDesktop::Has has;
        const char* failure;  // nullptr: opened
        const char* missing;  // the viewer line, nullptr: none
    };
    const char* log = "Orva Family Brisko History.log";
    const char* manual = "Orva Family Brisko User's Manual.pdf";
    // Two kinds of row matter most. Where the desktop opens the file although something is
    // lacking, no box may appear, so what is lacking matters only after a failure. Where the file
    // does not exist, the missing viewer or opener must stay out of the text even though the fake
    // desktop lacks it.
    const Case cases[] = {
        {CMainDlg::kLog, log, true, true, FakeDesktop::NoViewers, nullptr, nullptr},
        {CMainDlg::kLog, log, true, false, FakeDesktop::Everything, "Can not open log file!",
         nullptr},
        {CMainDlg::kLog, log, true, false, FakeDesktop::NoOpener, "Can not open log file!",
         kNoOpener},
        {CMainDlg::kLog, log, true, false, FakeDesktop::NoViewers, "Can not open log file!",
         "No text viewer is installed (text/plain): sudo apt install mousepad"},
        {CMainDlg::kLog, log, false, true, FakeDesktop::NoViewers, "Can not open log file!",
         nullptr},
        {CMainDlg::kHelp, manual, true, true, FakeDesktop::NoOpener, nullptr, nullptr},
        {CMainDlg::kHelp, manual, true, false, FakeDesktop::Everything, "Can not open user manual!",
         nullptr},
        {CMainDlg::kHelp, manual, true, false, FakeDesktop::NoOpener, "Can not open user manual!",
         kNoOpener},
        {CMainDlg::kHelp, manual, true, false, FakeDesktop::NoViewers, "Can not open user manual!",
         "No PDF viewer is installed (application/pdf): sudo apt install evince"},
        {CMainDlg::kHelp, manual, false, true, FakeDesktop::NoOpener, "Can not open user manual!",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " exists " << c.exists << " opens "
                                        << c.desktopOpens << " has " << c.has);
        const std::string path = bench.console.PathOf(c.file);
        // Both buttons reuse the same path in several cases, so a file left by the case before
        // would spoil the rows that need it absent.
        std::filesystem::remove(path);
        if (c.exists) std::ofstream(path) << "x";
        // Lives until the end of this pass, so its folder is there while the click looks for the
        // opener and the viewers.
        const FakeDesktop desktop(c.has);
        main.desktop = desktop.places;
        bench.host.desktopOpens = c.desktopOpens;
        bench.host.opened.clear();
        // The text is built in the order the box shows it: failure, what is lacking, path. Help
        // without an opener gives three lines; Log with everything installed gives only the first.
        if (c.failure) {
            std::string text = c.failure;
            if (c.missing) text += std::string("\n") + c.missing;
            if (c.button == CMainDlg::kHelp) text += "\n" + path;
            bench.op.ExpectError(text);
        }
        bench.host.Click(main, c.button);
        EXPECT_TRUE(bench.op.AllSeen());
        if (!c.failure) {
            // Compares the whole list, so opening the file twice or opening another one as well
            // fails too.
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
    // A decoy: a manual in the data folder must not be picked up while the share folder has none.
    std::ofstream(bench.console.PathOf("Orva Family Brisko User's Manual.pdf"))
        << "beside the data";
    // The desktop would open anything, so the error below can only come from the manual not being
    // found in the share folder.
    bench.host.desktopOpens = true;
    bench.host.opened.clear();
    bench.op.ExpectError("Can not open user manual!\n" + manual);
    bench.host.Click(main, CMainDlg::kHelp);
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_TRUE(bench.host.opened.empty());

    std::ofstream(manual) << "x";
    bench.host.Click(main, CMainDlg::kLog);
    bench.host.Click(main, CMainDlg::kHelp);
    // The order follows the clicks: the log from the data folder, then the manual from the share
    // folder, with the decoy still in place.
    EXPECT_EQ(bench.host.opened, (std::vector<std::string>{log, manual}));
}

// Report writes the report of the station's journal into the data folder and opens it
// as Log opens the log; a report that can not be written is said so, nothing opened.
TEST_F(ModeEntriesTest, ReportWritesTheJournalsReportAndOpensIt) {
    const journal::Origin origin = bench.console.JournalOrigin();
    // Two passes around one failure (0x13) give the figures looked for below: 3 boards, 2 passed,
    // 1 failed, and 2 / 3 = 66.7%.
    for (int code : {0, 0x13, 0}) {
        journal::Record r;
        r.id = journal::NewRecordId();
        r.time = "2026-12-16T06:00:00.000Z";
        // The angle brackets are there to be escaped: the page must carry them as &lt; and &gt;,
        // or a station name could break its markup.
        r.station = "line-<1>";
        r.line = 2;
        r.operation = "epv";
        r.result_code = code;
        r.result_text = code ? "Program verify error" : "OK";
        ASSERT_TRUE(journal::Append(journal::JournalPath(origin.folder), r));
    }
    const std::string report = bench.console.PathOf("Orva Family Brisko Report.html");
    bench.host.desktopOpens = true;
    bench.host.opened.clear();
    // Busy while the journal is read, and a click made meanwhile is dropped.
    bool busyWhileWriting = false;
    // Runs when the window turns busy. The report must not exist at that moment, which proves that
    // the busy state starts before the writing and not after it.
    W().onBusy = [&](ui::HeadlessWindow&) { busyWhileWriting = !std::filesystem::exists(report); };
    // Taken before the click, since only the difference counts: the report adds exactly one
    // discard of waiting input.
    const int discards = W().InputDiscards();
    bench.host.Click(main, CMainDlg::kReport);
    EXPECT_TRUE(busyWhileWriting);
    EXPECT_FALSE(W().Busy());
    EXPECT_EQ(W().InputDiscards(), discards + 1);
    // The callback refers to locals of this test, while the window belongs to the fixture and
    // outlives them; it would also run again on the second Report click below.
    W().onBusy = nullptr;
    EXPECT_EQ(bench.host.opened, std::vector<std::string>{report});
    std::ifstream in(report);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("3 boards, 2 passed, 1 failed"), std::string::npos);
    EXPECT_NE(page.find("<tr><th>line-&lt;1&gt;</th><td class=\"y3\">66.7%"), std::string::npos);

    // A folder in the report's place: no report, the box says why.
    std::filesystem::remove(report);
    std::filesystem::create_directory(report);
    // Still holds the report from the first click; without this the check that nothing was opened
    // would fail.
    bench.host.opened.clear();
    bench.op.ExpectError("Can not write the report!\n" + report + ": it is a folder, not a file");
    bench.host.Click(main, CMainDlg::kReport);
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_TRUE(bench.host.opened.empty());
}

}  // namespace
