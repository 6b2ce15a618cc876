/*
 * Drives the main window without a screen against simulated programmers and checks its list,
 * status line and buttons together with the bridge calls each device received. A test opens a
 * station, sets ports, faults or stored records, and only then shows the window, because the list
 * is first built at that moment. Later changes to the station are noticed by the scan timer, so a
 * test makes the change and lets simulated time pass. Dialogs are announced to the bench before
 * the step that raises them. Tests of socket numbering put a second bridge and window on the same
 * station folder and clock.
 */
#include "console/main_dlg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "base/ini_file.h"
#include "console/discovery.h"
#include "link/line_numbers.h"
#include "link/numbered_transport.h"
#include "sim/sim_transport.h"

#include "support/console_bench.h"

namespace {

using console::CMainDlg;
using testing_support::ConsoleBench;

class MainDlgTest : public testing::Test {
protected:
    // Builds the window but does not show it, so that a test can still set faults, ports and
    // records that the first build of the list must see.
    void Open(int programmers) {
        bench = std::make_unique<ConsoleBench>(programmers);
        dlg = std::make_unique<CMainDlg>(bench->host, *bench->bridge, bench->console);
    }
    // Looks the window up through the current dialog on every call, so it stays right after Open
    // has replaced the dialog.
    ui::HeadlessWindow& W() { return bench->host.WindowOf(*dlg); }
    // Runs the host for exactly one scan interval, so a change made just before it is seen by a
    // single scan.
    void Tick() { bench->host.RunFor(std::chrono::milliseconds(CMainDlg::kScanIntervalMs)); }
    // Keeps the trace lines of writes, in the order they were sent. A line starts with the
    // device's index, counted from 0, and ends with the result: in "0 BridgeWrite 4C 02 => 0" the
    // first device is taken, while 4C 00 releases it.
    std::vector<std::string> Writes() {
        std::vector<std::string> writes;
        for (const auto& line : bench->Trace()) {
            if (line.find("BridgeWrite") != std::string::npos) writes.push_back(line);
        }
        return writes;
    }

    // Declared before the dialog, which works on the bench's host, bridge and console: members are
    // destroyed in reverse order, so the dialog goes first.
    std::unique_ptr<ConsoleBench> bench;
    std::unique_ptr<CMainDlg> dlg;
};

TEST_F(MainDlgTest, SetsUpTheWindow) {
    Open(1);
    bench->host.Show(*dlg);
    EXPECT_EQ(W().Caption(), "Orva Family Brisko");
    const auto colours = W().ListColours(CMainDlg::kList);
    EXPECT_EQ(colours.background, (ui::Rgb{0, 0, 0}));
    EXPECT_EQ(colours.text, (ui::Rgb{0, 255, 0}));
    const auto columns = W().Columns(CMainDlg::kList);
    // Stops the test on a wrong count, since the loop below indexes all five columns.
    ASSERT_EQ(columns.size(), 5u);
    const std::pair<const char*, int> expected[] = {{"SN", 40},
                                                    {"Target MCU", 111},
                                                    {"File Name", 192},
                                                    {"Modify Time", 130},
                                                    {"File Size", 78}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(columns[i].heading, expected[i].first);
        EXPECT_EQ(columns[i].width, expected[i].second);
    }
    EXPECT_EQ(columns[0].align, ui::Align::Right);
    EXPECT_EQ(columns[3].align, ui::Align::Centre);
    EXPECT_EQ(columns[4].align, ui::Align::Right);
    // The eight progress bars have consecutive control ids, and none of them shows before an
    // operation runs.
    for (int id = CMainDlg::kFirstProgress; id < CMainDlg::kFirstProgress + 8; ++id) {
        EXPECT_FALSE(W().IsVisible(id));
        EXPECT_EQ(W().Background(id), (ui::Rgb{0, 0, 0}));
    }
    ASSERT_EQ(W().SystemMenu().size(), 1u);
    EXPECT_EQ(W().SystemMenu()[0], std::make_pair(16, std::string("&About Varnell Brisko")));
    EXPECT_TRUE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
    // The literal 200 pins the interval itself; comparing with kScanIntervalMs would let a changed
    // constant pass unnoticed.
    EXPECT_EQ(bench->host.TimerInterval(*dlg, CMainDlg::TIMER_SCAN), 200);
}

TEST_F(MainDlgTest, DiscoveryShowsEveryProgrammer) {
    // The counts cover the three wordings of the status line (none, one, several) and 8, the
    // longest list the window shows.
    for (int n : {0, 1, 2, 8}) {
        Open(n);
        bench->host.Show(*dlg);
        ASSERT_EQ(W().ListCount(CMainDlg::kList), n);
        // A null status selects the plural wording, built from the count: 2 gives "2 programmers
        // are detected".
        const char* status = n == 0   ? "No programmer is detected"
                             : n == 1 ? "Only 1 programmer is detected"
                                      : nullptr;
        EXPECT_EQ(W().Text(CMainDlg::kStatus),
                  status ? status : std::to_string(n) + " programmers are detected");
        for (int id : {CMainDlg::kStart, CMainDlg::kOfflineSet, CMainDlg::kOnlineTest}) {
            EXPECT_EQ(W().IsEnabled(id), n > 0) << n << " " << id;
        }
        for (int row = 0; row < n; ++row) {
            char sn[16];
            std::snprintf(sn, sizeof sn, "%02d", row + 1);
            EXPECT_EQ(W().ListText(CMainDlg::kList, row, 0), sn);
            // No stored record was set for these programmers, so the columns show question marks,
            // padded with spaces that are part of the expected text.
            EXPECT_EQ(W().ListText(CMainDlg::kList, row, 1), "      ??????");
            EXPECT_EQ(W().ListText(CMainDlg::kList, row, 4), "??????  ");
            EXPECT_TRUE(W().ListCheck(CMainDlg::kList, row));
        }
        // The dialog's own index and the selection in the list control must agree; -1 stands for
        // no line in both.
        EXPECT_EQ(dlg->selectedIndex, n ? 0 : -1);
        EXPECT_EQ(W().ListSelected(CMainDlg::kList), n ? 0 : -1);
        if (n) {
            // Only the selected programmer is taken, after every one was released.
            const auto writes = Writes();
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes.back(), "0 BridgeWrite 4C 02 => 0");
            EXPECT_EQ(bench->console.CurrentProgrammerSn, "01");
            EXPECT_EQ(bench->console.CurrentProgrammer, dlg->handles[0]);
        }
        // Destroys the window while its bench still exists, before the next round's Open replaces
        // both.
        bench->host.Destroy(*dlg);
    }
}

TEST_F(MainDlgTest, LoadedProgrammerShowsItsFile) {
    Open(1);
    plink::InfoRecord record = plink::InfoRecord::Empty();
    record.bytes[0] = '1';
    const char text[] = "OV10A116SP  blinky          ";
    // The 28 bytes leave out the literal's closing zero. They fill two adjoining fields: 12 bytes
    // from offset 9 for the target and 16 from offset 21 for the file name, and the list shows
    // both with their trailing spaces.
    std::memcpy(record.bytes.data() + 9, text, 28);
    // Twelve digits, two each for year, month, day, hour, minute and second, without a closing
    // zero. The list puts in the separators: 261215093007 becomes 26-12-15,09:30:07.
    std::memcpy(record.bytes.data() + 71, "261215093007", 12);
    record.SetFileSize(1234);
    // Programmers are numbered from 1 here, while list rows and trace lines count from 0. The
    // record has to be in place before the window is shown and reads it.
    bench->SetStoreRecord(1, record);
    bench->host.Show(*dlg);
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 1), "OV10A116SP  ");
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 2), "blinky          ");
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 3), "26-12-15,09:30:07");
    EXPECT_EQ(W().ListText(CMainDlg::kList, 0, 4), "1,234");
}

TEST_F(MainDlgTest, SelectionTakesTheNewAndReleasesTheOld) {
    Open(3);
    bench->host.Show(*dlg);
    // Drops the writes made while the list was built, so that the next comparison can demand
    // exactly the writes of the selection.
    bench->ClearTrace();
    bench->host.SelectRow(*dlg, CMainDlg::kList, 2);
    // The old programmer is released before the new one is taken, so two are not held at once. The
    // whole vector is compared, so an extra write or the other order fails.
    EXPECT_EQ(Writes(),
              (std::vector<std::string>{"0 BridgeWrite 4C 00 => 0", "2 BridgeWrite 4C 02 => 0"}));
    EXPECT_EQ(dlg->selectedIndex, 2);
    EXPECT_EQ(bench->console.CurrentProgrammerSn, "03");
    EXPECT_EQ(bench->console.CurrentProgrammer, dlg->handles[2]);

    // A check box toggled on another line, and the same line again, send nothing.
    bench->ClearTrace();
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 0);
    bench->host.SelectRow(*dlg, CMainDlg::kList, 2);
    EXPECT_TRUE(Writes().empty());

    // Row -1 clears the selection. The two operations on a single programmer are disabled by it,
    // while Start stays enabled because the list still has lines.
    bench->host.SelectRow(*dlg, CMainDlg::kList, -1);
    EXPECT_FALSE(W().IsEnabled(CMainDlg::kOfflineSet));
    EXPECT_FALSE(W().IsEnabled(CMainDlg::kOnlineTest));
    EXPECT_TRUE(W().IsEnabled(CMainDlg::kStart));
}

TEST_F(MainDlgTest, UnpluggingRebuildsAndKeepsAValidSelection) {
    Open(3);
    bench->host.Show(*dlg);
    bench->host.SelectRow(*dlg, CMainDlg::kList, 1);
    // Number 3 is the device in row 2, below the selected row 1, so the selected row still exists
    // after the rebuild.
    bench->Set(3, "plugged=0");
    Tick();
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 2);
    EXPECT_EQ(dlg->selectedIndex, 1);  // still a valid line: kept
    EXPECT_EQ(W().ListSelected(CMainDlg::kList), 1);
    EXPECT_EQ(W().Text(CMainDlg::kStatus), "2 programmers are detected");

    bench->ClearTrace();
    // Now only row 0 is left and the kept index 1 would point past the end of the list, so the
    // selection falls back to 0.
    bench->Set(2, "plugged=0");
    Tick();
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 1);
    EXPECT_EQ(dlg->selectedIndex, 0);  // no longer valid: the first line is taken
    const auto writes = Writes();
    ASSERT_FALSE(writes.empty());
    // The rebuild sends writes of its own, so only the last one is checked: the remaining
    // programmer ends up taken.
    EXPECT_EQ(writes.back(), "0 BridgeWrite 4C 02 => 0");
    EXPECT_EQ(W().Text(CMainDlg::kStatus), "Only 1 programmer is detected");
}

TEST_F(MainDlgTest, NineDevicesWarnOnceAndKeepTheList) {
    Open(2);
    bench->host.Show(*dlg);
    // Two and seven make nine, one more than the list can hold.
    bench->AddProgrammers(7);
    // Announced once for two scans: a warning on the second scan would have no expectation left to
    // meet.
    bench->op.Expect("ERROR", "More programmers are detected.", base::Icon::Warning);
    Tick();
    Tick();  // the count did not change: no second warning
    // The old two lines stay instead of a cut-off list of nine, and Start is disabled as long as
    // the list does not match what is plugged in.
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 2);
    EXPECT_FALSE(W().IsEnabled(CMainDlg::kStart));
    // The scan must go on after the warning, or the return to eight programmers below would never
    // be noticed.
    EXPECT_TRUE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));

    bench->Set(9, "plugged=0");
    Tick();
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 8);
    EXPECT_TRUE(W().IsEnabled(CMainDlg::kStart));
}

TEST_F(MainDlgTest, ProgrammerFailingItsResetGetsNoLine) {
    Open(3);
    bench->Set(2, "faults=reset-fail");
    // The message has to be announced before Show, because the reset happens while the list is
    // being built.
    bench->op.ExpectError(
        "Can not reset the programmer!\nNo.02 (USB serial number VB000002, port 1-1.2) "
        "stayed busy after its reset.");
    bench->host.Show(*dlg);
    ASSERT_EQ(W().ListCount(CMainDlg::kList), 2);
    // The third device keeps the number of its socket, in the second row.
    EXPECT_EQ(W().ListText(CMainDlg::kList, 1, 0), "03");
    // Its slot was reused: the third device sits in the second line.
    EXPECT_TRUE(dlg->handles[1].IsOpen());
    EXPECT_FALSE(dlg->handles[2].IsOpen());
}

// The SN column shows the line of each programmer's socket: pinned by the
// station file, a socket without a programmer left out, the others unmoved; a
// port the file does not know after the pinned lines.
TEST_F(MainDlgTest, LinesAreNumberedBySocket) {
    Open(4);
    bench->Set(1, "port=1-3.2");
    bench->Set(2, "port=1-3.1");
    bench->Set(3, "plugged=0");
    bench->Set(4, "port=1-3.9");
    plink::StationLayout layout;
    layout.portOfLine = {{1, "1-3.1"}, {2, "1-1.3"}, {3, "1-3.2"}};
    plink::Bridge bridge(std::make_unique<plink::NumberedTransport>(
        std::make_unique<sim::SimTransport>(bench->stationFolder, bench->clock), layout));
    // A separate window over the numbered bridge; the fixture's own dialog is not shown in this
    // test. It is declared after the bridge it uses, so it is destroyed before it.
    CMainDlg numbered(bench->host, bridge, bench->console);
    bench->host.Show(numbered);
    ui::HeadlessWindow& w = bench->host.WindowOf(numbered);
    ASSERT_EQ(w.ListCount(CMainDlg::kList), 3);
    EXPECT_EQ(w.ListText(CMainDlg::kList, 0, 0), "01");
    EXPECT_EQ(w.ListText(CMainDlg::kList, 1, 0), "03");
    EXPECT_EQ(w.ListText(CMainDlg::kList, 2, 0), "04");
    EXPECT_EQ(bench->console.CurrentProgrammerSn, "01");
    std::string serial;
    // Follows row 1 back to a device through lineDevice and asks for its serial number. This
    // proves that number 03 belongs to programmer 1, which a check of the column text alone could
    // not.
    ASSERT_EQ(bridge.BridgeGetProductString(static_cast<uint32_t>(numbered.lineDevice[1]), serial,
                                            plink::kSerialNumber),
              plink::kBridgeSuccess);
    EXPECT_EQ(serial, "VB000001");
    // The gang lines carry the socket's number too, not the row's position, which would give 02.
    EXPECT_EQ(numbered.gang.lines[1].sn, "03");
    bench->host.Destroy(numbered);
}

// A programmer that fails its reset while the list is built is named by the
// line of its socket, its USB serial number and its port, not by where it sits
// in the device list (here the second device, pinned to line 3).
TEST_F(MainDlgTest, AProgrammerFailingItsResetIsNamedByLineSerialAndPort) {
    Open(3);
    bench->Set(1, "port=1-3.2");
    bench->Set(2, "port=1-3.1");
    bench->Set(1, "faults=reset-fail");
    plink::StationLayout layout;
    layout.portOfLine = {{1, "1-3.1"}, {3, "1-3.2"}};
    plink::Bridge bridge(std::make_unique<plink::NumberedTransport>(
        std::make_unique<sim::SimTransport>(bench->stationFolder, bench->clock), layout));
    CMainDlg numbered(bench->host, bridge, bench->console);
    bench->op.ExpectError(
        "Can not reset the programmer!\nNo.03 (USB serial number VB000001, port 1-3.2) stayed "
        "busy after its reset.");
    bench->host.Show(numbered);
    // Proves that the message was really shown; the list alone would look the same if the
    // programmer had been dropped without a word.
    EXPECT_TRUE(bench->op.AllSeen());
    ui::HeadlessWindow& w = bench->host.WindowOf(numbered);
    ASSERT_EQ(w.ListCount(CMainDlg::kList), 2);
    EXPECT_EQ(w.ListText(CMainDlg::kList, 0, 0), "01");
    EXPECT_EQ(w.ListText(CMainDlg::kList, 1, 0), "04");
    bench->host.Destroy(numbered);
}

TEST_F(MainDlgTest, ProgrammerThatDoesNotAnswerIsLeftOutSilently) {
    Open(2);
    // No dialog is announced in this test: unlike a failed reset, a missing answer raises no
    // message and leaves no trace in the status line.
    bench->Set(1, "faults=silent");
    bench->host.Show(*dlg);
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 1);
    EXPECT_EQ(W().Text(CMainDlg::kStatus), "Only 1 programmer is detected");
}

TEST_F(MainDlgTest, ClosingResetsReleasesAndClosesEveryProgrammer) {
    Open(2);
    bench->host.Show(*dlg);
    bench->ClearTrace();
    bench->op.Expect("INFO", CMainDlg::kCloseQuestion, base::Icon::Question, base::Answer::Yes);
    bench->host.Close(*dlg);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_FALSE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
    // Steps are collected per device, so the order within one programmer is fixed while the calls
    // of the two may interleave freely.
    for (const char* device : {"0 ", "1 "}) {
        std::vector<std::string> steps;
        for (const auto& line : bench->Trace()) {
            if (line.rfind(device, 0) == 0 && line.find("GetModemStatus") == std::string::npos) {
                steps.push_back(line.substr(2));
            }
        }
        // The two flow control calls form a reset pulse, set and then cleared. The release must
        // follow it and the close must come last, since nothing can be sent through a closed
        // handle.
        EXPECT_EQ(steps, (std::vector<std::string>{"BridgeSetFlowControl 0 0 1 0 0 0 => 0",
                                                   "BridgeSetFlowControl 0 0 0 0 0 0 => 0",
                                                   "BridgeWrite 4C 00 => 0", "BridgeClose => 0"}));
    }
}

TEST_F(MainDlgTest, AboutEntryShowsTheAboutDialog) {
    Open(1);
    bench->host.Show(*dlg);
    bool shown = false;
    // The callback runs while the About dialog is open, which is the only time the stopped scan
    // timer can be observed. Its click on OK ends the dialog, so that ChooseSystemMenu can return.
    bench->host.ExpectModal("about_dlg", [&](ui::HeadlessHost& host, ui::Dialog& about) {
        shown = true;
        EXPECT_EQ(host.WindowOf(about).Caption(), "About Varnell Brisko");
        EXPECT_FALSE(host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
        host.Click(about, ui::kIdOk);
    });
    bench->host.ChooseSystemMenu(*dlg, 16);
    // Without this flag the checks inside the callback would pass unnoticed if the dialog never
    // opened.
    EXPECT_TRUE(shown);
    EXPECT_TRUE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
    bench->host.ChooseSystemMenu(*dlg, 0xF060);  // another command: nothing
}

// A programmer another program holds gets no line, and the status line names
// it; once the other program lets go, the next scan lists it.
TEST_F(MainDlgTest, StatusNamesTheProgrammersInUseByAnotherProgram) {
    // Numbers in inUse count from 1, as the bench does. The lines expected in the list are
    // programmers minus the size of inUse: 3 with {1, 3} leaves one.
    struct Case {
        int programmers;
        std::vector<int> inUse;
        const char* status;
    };
    const Case cases[] = {
        {0, {}, "No programmer is detected"},
        {1, {1}, "No programmer is detected; programmer VB000001 is in use by another program"},
        {2, {1}, "Only 1 programmer is detected; programmer VB000001 is in use by another program"},
        {3, {2}, "2 programmers are detected; programmer VB000002 is in use by another program"},
        {3,
         {1, 3},
         "Only 1 programmer is detected; 2 programmers are in use by another program: "
         "VB000001, VB000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Open(c.programmers);
        for (int n : c.inUse) bench->Set(n, "faults=in-use");
        bench->host.Show(*dlg);
        EXPECT_EQ(W().ListCount(CMainDlg::kList), c.programmers - static_cast<int>(c.inUse.size()));
        EXPECT_EQ(W().Text(CMainDlg::kStatus), c.status);
        EXPECT_EQ(W().IsEnabled(CMainDlg::kStart),
                  c.programmers > static_cast<int>(c.inUse.size()));

        Tick();  // still held: nothing changes
        EXPECT_EQ(W().Text(CMainDlg::kStatus), c.status);
        // An empty fault list lets go of the programmer. Nothing was plugged in or out, so the
        // scan has to notice the change in use and not just a change in the number of devices.
        for (int n : c.inUse) bench->Set(n, "faults=");
        Tick();
        EXPECT_EQ(W().ListCount(CMainDlg::kList), c.programmers);
        // StatusText with the count alone gives the wording without any programmer in use.
        EXPECT_EQ(W().Text(CMainDlg::kStatus), console::StatusText(c.programmers));
    }
}

// A programmer that does not answer stays out silently, as before.
TEST_F(MainDlgTest, OnlyTheProgrammersInUseAreNamed) {
    Open(3);
    bench->Set(1, "faults=silent");
    bench->Set(3, "faults=in-use");
    bench->host.Show(*dlg);
    // Of three programmers one is silent and one is held, so one is counted, and only the held one
    // has its serial number in the text.
    EXPECT_EQ(W().Text(CMainDlg::kStatus),
              "Only 1 programmer is detected; programmer VB000003 is in use by another program");
}

// The list is built side by side, but each programmer's exchange is the one it
// has when opened alone: open, configuration, reset pulse, release, 'L' 0x00,
// 'I'; one that does not answer is still left out.
TEST_F(MainDlgTest, EachProgrammerIsOpenedAsWhenAlone) {
    // Collects one device's calls with the index cut off, so that traces from two benches can be
    // compared line by line.
    const auto steps = [](ConsoleBench& b, int device) {
        const std::string prefix = std::to_string(device) + " ";
        std::vector<std::string> lines;
        for (const auto& line : b.Trace()) {
            // How often the busy bit is polled depends on when it is looked at.
            if (line.rfind(prefix, 0) == 0 && line.find("GetModemStatus") == std::string::npos)
                lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    };
    Open(3);
    bench->Set(2, "faults=silent");
    bench->host.Show(*dlg);
    ASSERT_EQ(W().ListCount(CMainDlg::kList), 2);
    // The silent device 1 has no row, so row 1 leads to device 2.
    EXPECT_EQ(dlg->lineDevice[1], 2);
    // A second station with the same fault, where the devices are opened one after another. Its
    // trace is the reference for the list that was built side by side.
    ConsoleBench alone(3);
    alone.Set(2, "faults=silent");
    for (uint32_t device = 0; device < 3; ++device) {
        SCOPED_TRACE(device);
        plink::BridgeHandle handle;
        // Only device 1, the silent one, fails to open; its exchange is still compared below.
        EXPECT_EQ(console::OpenProgrammer(alone.link, device, handle), device != 1);
        auto expected = steps(alone, static_cast<int>(device));
        auto listed = steps(*bench, static_cast<int>(device));
        // The window takes the selected (first) line once it is listed.
        if (device == 0) {
            ASSERT_FALSE(listed.empty());
            EXPECT_EQ(listed.back(), "BridgeWrite 4C 02 => 0");
            listed.pop_back();
        }
        EXPECT_EQ(listed, expected);
        // Keeps the comparison from passing on two traces that are equal only because both are
        // nearly empty.
        EXPECT_GE(expected.size(), 7u);
    }
}

// Without a station file the lines follow the USB port order, and the status
// line says so. At the first start with programmers the console offers, once,
// to keep the present sockets as the station's numbering; kept, a programmer
// pulled out no longer renumbers the others.
TEST_F(MainDlgTest, OffersOnceToKeepThePresentSocketsAsTheNumbering) {
    for (const auto answer : {base::Answer::Yes, base::Answer::No}) {
        SCOPED_TRACE(base::AnswerName(answer));
        Open(3);
        bench->Set(1, "port=1-2.1");
        bench->Set(2, "port=1-2.2");
        bench->Set(3, "port=1-2.4");
        const std::string stationFile = bench->console.PathOf(plink::kStationFileName);
        // Makes a window over a bridge without a layout, as at a start without a station file. The
        // bridge is returned along with the window because the window works on it and must not
        // outlive it.
        const auto window = [&] {
            auto bridge =
                std::make_unique<plink::Bridge>(std::make_unique<plink::NumberedTransport>(
                    std::make_unique<sim::SimTransport>(bench->stationFolder, bench->clock)));
            auto main = std::make_unique<CMainDlg>(bench->host, *bridge, bench->console);
            return std::make_pair(std::move(bridge), std::move(main));
        };
        auto [bridge, main] = window();
        bench->host.Show(*main);
        ui::HeadlessWindow& w = bench->host.WindowOf(*main);
        EXPECT_EQ(w.Text(CMainDlg::kStatus),
                  "3 programmers are detected; lines numbered by USB port order only");
        // Announced after Show: the question comes with the first scan, not while the window is
        // opening.
        bench->op.Expect("INFO", CMainDlg::kNumberingQuestion, base::Icon::Question, answer);
        // Only Yes writes a file and confirms it with a second message; No is followed by nothing.
        if (answer == base::Answer::Yes)
            bench->op.Expect("INFO", "The station's numbering is kept in " + stationFile + ".",
                             base::Icon::None);
        bench->host.RunFor(std::chrono::milliseconds(CMainDlg::kScanIntervalMs));
        EXPECT_TRUE(bench->op.AllSeen());
        EXPECT_TRUE(bench->host.TimerActive(*main, CMainDlg::TIMER_SCAN));
        // The mark is stored after either answer, so a No is remembered as well as a Yes.
        EXPECT_EQ(
            base::GetProfileString(bench->console.PathOf(operations::kSettingsFile),
                                   CMainDlg::kNumberingSection, CMainDlg::kNumberingOfferedKey),
            "1");
        // Asked once: neither the next scans nor the next start ask again.
        bench->host.RunFor(std::chrono::seconds(1));
        bench->Set(1, "plugged=0");
        bench->host.RunFor(std::chrono::milliseconds(CMainDlg::kScanIntervalMs));
        ASSERT_EQ(w.ListCount(CMainDlg::kList), 2);
        // The programmer at 1-2.1 is gone. With the numbering kept, the others stay 02 and 03 and
        // the status line loses its remark; without it they move up to 01 and 02.
        if (answer == base::Answer::Yes) {
            const auto read = plink::ReadStationFile(stationFile);
            ASSERT_TRUE(read) << read.error().Message();
            EXPECT_EQ(read->layout.portOfLine,
                      (std::map<int, std::string>{{1, "1-2.1"}, {2, "1-2.2"}, {3, "1-2.4"}}));
            EXPECT_EQ(w.ListText(CMainDlg::kList, 0, 0), "02");
            EXPECT_EQ(w.ListText(CMainDlg::kList, 1, 0), "03");
            EXPECT_EQ(w.Text(CMainDlg::kStatus), "2 programmers are detected");
        } else {
            EXPECT_FALSE(std::filesystem::exists(stationFile));
            EXPECT_EQ(w.ListText(CMainDlg::kList, 0, 0), "01");
            EXPECT_EQ(w.ListText(CMainDlg::kList, 1, 0), "02");
            EXPECT_EQ(w.Text(CMainDlg::kStatus),
                      "2 programmers are detected; lines numbered by USB port order only");
        }
        bench->host.Destroy(*main);
        // The window goes before its bridge, as it refers to it.
        main.reset();
        bridge.reset();
        // A new bridge and window on the same folders and settings stand for the next start of the
        // console.
        auto [bridge2, again] = window();
        bench->host.Show(*again);
        bench->host.RunFor(std::chrono::seconds(1));
        // The count covers both windows of this round: question and confirmation after Yes, the
        // question alone after No. One more would mean that it was asked again.
        EXPECT_EQ(bench->op.Shown().size(), answer == base::Answer::Yes ? 2u : 1u);
        bench->host.Destroy(*again);
    }
}

}  // namespace
