#include "console/gang_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/ini_file.h"
#include "console/main_dlg.h"
#include "journal/journal.h"
#include "link/commands.h"
#include "link/crc16.h"
#include "support/console_bench.h"
#include "support/loaded_store.h"

namespace {

using console::CMainDlg;
using console::GangRunPhase;
using testing_support::ConsoleBench;

constexpr ui::Rgb kPassGreen{0, 255, 0};
constexpr ui::Rgb kFailRed{255, 64, 64};

// 32 pages from C000 and the top page: about a second of E.P.V.
const std::vector<uint16_t> kPages = [] {
    std::vector<uint16_t> pages;
    for (uint16_t page = 0xC0; page < 0xE0; ++page) pages.push_back(page);
    pages.push_back(0xFF);
    return pages;
}();

class GangRunTest : public testing::Test {
protected:
    // A station of `n` programmers, each loaded with the same image, and a
    // console whose settings keep the history log.
    void Open(int n, const std::string& autoSaveLog = "1", bool logExists = true,
              const std::function<void()>& beforeShowing = {}) {
        bench = std::make_unique<ConsoleBench>(n);
        for (int i = 1; i <= n; ++i) testing_support::PutStore(bench->station, i, store);
        if (beforeShowing) beforeShowing();
        base::WriteProfileString(bench->console.PathOf(operations::kSettingsFile),
                                 operations::kLogSection, operations::kAutoSaveLog, autoSaveLog);
        if (logExists) std::ofstream(LogPath()) << "earlier\r\n";
        dlg = std::make_unique<CMainDlg>(bench->host, *bench->bridge, bench->console);
        dlg->gangRun.localTime = [] {
            std::tm t{};
            t.tm_year = 126, t.tm_mon = 2, t.tm_mday = 14, t.tm_hour = 9, t.tm_min = 5,
            t.tm_sec = 0;
            return t;
        };
        bench->host.Show(*dlg);
    }
    ui::HeadlessWindow& W() { return bench->host.WindowOf(*dlg); }
    std::string Cell(int row, int column) { return W().ListText(CMainDlg::kList, row, column); }
    void Press() { bench->host.Click(*dlg, CMainDlg::kStart); }
    // Runs the ticks until the results are shown, or `limit` passes.
    void RunToResults(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = bench->clock.Now() + limit;
        while (dlg->gang.phase == GangRunPhase::Running && bench->clock.Now() < end)
            bench->host.RunFor(std::chrono::milliseconds(100));
    }
    std::string LogPath() { return bench->console.PathOf(operations::kHistoryLogFile); }
    std::string Log() {
        std::ifstream in(LogPath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Trace lines of device `device` that start with `what`.
    int CountOf(int device, const std::string& what) {
        const std::string prefix = std::to_string(device) + " " + what;
        int n = 0;
        for (const auto& line : bench->Trace()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // Leaves programmer 1 holding the error code of a load it refused with
    // `fault` just before the run: it reports the code at the run's first poll.
    void FailALoad(const std::string& fault) {
        bench->Set(1, fault);
        const plink::BridgeHandle handle = dlg->handles[0];
        auto send = [&](std::vector<uint8_t> bytes, bool withCrc) {
            if (withCrc) {
                const uint16_t crc = plink::CalcCrc16(bytes.data(), bytes.size());
                bytes.insert(bytes.begin(), {uint8_t(crc), uint8_t(crc >> 8)});
            }
            uint32_t written = 0;
            ASSERT_EQ(bench->bridge->BridgeWrite(handle, bytes.data(),
                                                 static_cast<uint32_t>(bytes.size()), written),
                      plink::kBridgeSuccess);
        };
        const auto& record = store.record.bytes;
        std::vector<uint8_t> header(record.begin() + plink::InfoRecord::kLoadHeaderOffset,
                                    record.end());
        header[16] = 1;  // one page
        header[17] = 0;
        std::vector<uint8_t> page(258, 0xFF);
        page[0] = 0xC0;
        page[1] = 0x00;
        send({plink::kCmdStoreData}, false);
        send({record.begin(), record.begin() + plink::InfoRecord::kSettingsSize}, true);
        send(header, true);
        send(page, true);
        bench->Set(1, "faults=");
    }
    std::string Entry(const std::string& lines) {
        return "earlier\r\n\r\n2026-03-14, 09:05:00  Operation: On-line E.P.V" + lines + "\r\n";
    }

    sim::Store store = testing_support::LoadedStore(kPages);
    std::unique_ptr<ConsoleBench> bench;
    std::unique_ptr<CMainDlg> dlg;
};

TEST_F(GangRunTest, StartWithNothingCheckedWarnsAndSendsNothing) {
    Open(2);
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 0);
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 1);
    bench->ClearTrace();
    bench->op.ExpectWarning("No programmer is selected.");
    Press();
    EXPECT_EQ(dlg->gang.phase, GangRunPhase::Idle);
    EXPECT_EQ(W().Columns(CMainDlg::kList).size(), 5u);
    EXPECT_EQ(bench->Count("BridgeWrite"), 0);
    EXPECT_TRUE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
    EXPECT_FALSE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_EPV));
}

TEST_F(GangRunTest, RunProgramsEveryCheckedTargetAndBackRescans) {
    Open(3);
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 1);
    bench->ClearTrace();
    Press();

    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
    const auto columns = W().Columns(CMainDlg::kList);
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[1].heading, "Status");
    EXPECT_EQ(columns[1].width, 232);
    EXPECT_EQ(columns[2].heading, "Progress");
    EXPECT_EQ(columns[2].align, ui::Align::Centre);
    EXPECT_EQ(columns[2].width, 230);
    EXPECT_EQ(columns[3].heading, "");
    EXPECT_EQ(columns[3].width, 49);
    EXPECT_EQ(W().ListColours(CMainDlg::kList).text, (ui::Rgb{0, 0, 0}));
    EXPECT_EQ(W().Text(CMainDlg::kStart), "&Cancel");
    for (int id : {CMainDlg::kList, CMainDlg::kOfflineSet, CMainDlg::kOnlineTest})
        EXPECT_FALSE(W().IsEnabled(id));
    EXPECT_FALSE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
    EXPECT_EQ(bench->host.TimerInterval(*dlg, CMainDlg::TIMER_EPV), 100);
    for (int row : {0, 2}) {
        EXPECT_EQ(Cell(row, 1), "Wait for connecting......");
        EXPECT_EQ(Cell(row, 3), "0%");
        EXPECT_TRUE(W().IsVisible(CMainDlg::kFirstProgress + row));
    }
    EXPECT_EQ(Cell(1, 1), "N.A.");
    EXPECT_FALSE(W().IsVisible(CMainDlg::kFirstProgress + 1));
    EXPECT_EQ(bench->Count("0 BridgeWrite 4C 02 => 0"), 1);
    EXPECT_EQ(bench->Count("0 BridgeWrite 53 => 0"), 1);
    EXPECT_EQ(bench->Count("1 BridgeWrite"), 0);

    bench->host.RunFor(std::chrono::milliseconds(300));
    EXPECT_EQ(Cell(0, 1), "Wait for Erasing......");
    bench->host.RunFor(std::chrono::milliseconds(300));
    EXPECT_EQ(Cell(0, 1), "Wait for programming......");
    const std::string percent = Cell(0, 3);
    ASSERT_EQ(percent.size(), 4u) << percent;
    EXPECT_EQ(W().ProgressPos(CMainDlg::kFirstProgress), std::stoi(percent.substr(0, 3)));

    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    EXPECT_EQ(W().Text(CMainDlg::kStart), "&Back");
    EXPECT_FALSE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_EPV));
    EXPECT_EQ(W().Columns(CMainDlg::kList).size(), 3u);
    EXPECT_EQ(W().Columns(CMainDlg::kList)[2].heading, "Operation result information");
    for (int row : {0, 2}) {
        EXPECT_EQ(Cell(row, 1), "E.P.V is successfully completed.");
        EXPECT_EQ(Cell(row, 2), "Successful end");
        EXPECT_TRUE(W().ListCheck(CMainDlg::kList, row));
        EXPECT_FALSE(W().IsVisible(CMainDlg::kFirstProgress + row));
        EXPECT_EQ(testing_support::TargetFile(bench->station, row + 1),
                  testing_support::ExpectedFlash(store));
    }
    EXPECT_EQ(Cell(1, 1), "N.A.");
    EXPECT_EQ(Cell(1, 2), "");
    EXPECT_TRUE(testing_support::TargetFile(bench->station, 2).empty());

    Press();
    EXPECT_EQ(dlg->gang.phase, GangRunPhase::Idle);
    EXPECT_EQ(W().Text(CMainDlg::kStart), "&Start");
    EXPECT_EQ(W().Columns(CMainDlg::kList).size(), 5u);
    EXPECT_EQ(W().ListColours(CMainDlg::kList).text, (ui::Rgb{255, 255, 0}));
    EXPECT_EQ(Cell(0, 2), "blinky          ");
    EXPECT_TRUE(W().ListCheck(CMainDlg::kList, 0));
    EXPECT_FALSE(W().ListCheck(CMainDlg::kList, 1));
    EXPECT_TRUE(W().ListCheck(CMainDlg::kList, 2));
    for (int id : {CMainDlg::kList, CMainDlg::kOfflineSet, CMainDlg::kOnlineTest})
        EXPECT_TRUE(W().IsEnabled(id));
    EXPECT_TRUE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
}

TEST_F(GangRunTest, LineWithoutTargetMcuTextTakesNoPart) {
    Open(2);
    sim::Store noProduct = store;
    noProduct.record.bytes[plink::InfoRecord::kProductNumber] = 0;  // an empty product text
    testing_support::PutStore(bench->station, 2, noProduct);
    dlg->deviceCount = 0;
    dlg->ScanProgrammers();
    ASSERT_EQ(Cell(1, 1), "");
    bench->ClearTrace();
    Press();
    EXPECT_FALSE(W().ListCheck(CMainDlg::kList, 1));
    EXPECT_EQ(Cell(1, 1), "N.A.");
    EXPECT_EQ(bench->Count("1 BridgeWrite"), 0);
    RunToResults();
    EXPECT_EQ(Cell(0, 2), "Successful end");
}

TEST_F(GangRunTest, CancelRightAfterStartBreaksEveryLine) {
    Open(2);
    Press();
    Press();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    for (int row : {0, 1}) {
        EXPECT_EQ(Cell(row, 1), "Break due to clicking cancel!");
        EXPECT_EQ(Cell(row, 2), "Cancel");
    }
    Press();
    EXPECT_EQ(Log(), Entry("\r\nNo.01 | OV10A116SP   | blinky          .mot | Unknown error!"
                           "\r\nNo.02 | OV10A116SP   | blinky          .mot | Unknown error!"));
}

// Whatever code a programmer reports, its line shows the code's result texts
// and the log its message. Most come from the E.P.V itself; the load errors
// are left pending by a refused load just before Start; 0x90 (nothing stored)
// is a code the console does not know.
TEST_F(GangRunTest, EachErrorCodeGivesItsResultAndLogTexts) {
    struct Case {
        uint8_t code;
        const char* status;
        const char* information;
        const char* log;
        std::string setting;  // how the station makes the programmer report it
    };
    const Case cases[] = {
        {0x12, "Break due to communication!", "CRC code verify error",
         "Verify error of communication between PC and the programmer!", "load:faults=crc-error"},
        {0x13, "Break during programming!", "Program verify error",
         "Program the target with verify error!", "faults=target-verify"},
        {0x22, "Break during loading!", "Can not erase flash",
         "Can not erase the on-board external flash!", "load:faults=store-erase"},
        {0x23, "Break during loading!", "Can not write to flash",
         "Can not write to the on-board external flash!", "load:faults=store-write"},
        {0x32, "Break during connecting!", "No target detected", "No target is connected!",
         "target="},
        {0x33, "Break during connecting!", "Target is not powered", "Target is not powered!",
         "power 0"},
        {0x34, "Break during connecting!", "Power not match",
         "Detected power is not match to the setting value!", "target_power=3"},
        {0x35, "Break during connecting!", "Can not set new baud rate",
         "Can not set the new baud rate to the target!", "faults=target-baud"},
        {0x40, "Break during ID check!", "ID not match", "ID code is not match!",
         "target_id=0102030405060A"},
        {0x50, "Break during erase target!", "Can not erase target", "Can not erase the target!",
         "faults=target-erase"},
        {0x60, "Break during programming", "Program error", "Program to the target end with error!",
         "faults=target-program"},
        {0x70, "Break during connecting!", "No target detected", "No target is connected!",
         "faults=target-lost"},
        {0x80, "Break due to the deadly error!", "Target power is short cut",
         "Target power is short cut!", "faults=short-circuit"},
        // The store held no file at Start: the line says so instead of "Cancel".
        {plink::CodeOf(plink::ProgrammerError::NothingStored), "External flash is empty!",
         "No file is loaded", "Unknown error!", "no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.code));
        const bool load = c.setting.rfind("load:", 0) == 0;
        Open(1, "1", true, [&] {
            if (c.setting == "power 0") {
                testing_support::PutStore(bench->station, 1,
                                          testing_support::LoadedStore(kPages, 0x00));
            } else if (c.setting == "no file") {
                sim::Store noFile = store;
                noFile.record.bytes[plink::InfoRecord::kFileSize] = 0xFF;
                testing_support::PutStore(bench->station, 1, noFile);
            } else if (!load) {
                bench->Set(1, c.setting);
            }
        });
        if (load) FailALoad(c.setting.substr(5));
        Press();
        RunToResults();
        ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
        EXPECT_EQ(dlg->gang.lines[0].result, c.code);
        EXPECT_EQ(Cell(0, 1), c.status);
        EXPECT_EQ(Cell(0, 2), c.information);
        EXPECT_EQ(W().RowColour(CMainDlg::kList, 0), kFailRed);
        Press();
        EXPECT_EQ(Log(),
                  Entry(std::string("\r\nNo.01 | OV10A116SP   | blinky          .mot | ") + c.log));
    }
}

// A programmer stuck busy is passed over on every tick: the lines after it
// still run to their result.
TEST_F(GangRunTest, ABusyProgrammerDoesNotHoldUpTheOthers) {
    Open(2);
    bench->Set(1, "faults=stuck-busy");
    Press();
    RunToResults(std::chrono::seconds(5));
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);  // the busy line never ends by itself
    EXPECT_EQ(Cell(0, 1), "Wait for connecting......");
    EXPECT_EQ(Cell(1, 1), "E.P.V is successfully completed.");
    EXPECT_EQ(dlg->gang.lines[1].result, 0x00);
    EXPECT_EQ(testing_support::TargetFile(bench->station, 2),
              testing_support::ExpectedFlash(store));
    Press();
    EXPECT_EQ(Cell(0, 2), "Cancel");
    EXPECT_EQ(Cell(1, 2), "Successful end");
}

// A line that no longer runs (finished, failed, or not taking part) has its
// programmer held in reset on every tick until the run ends; a running one
// is left alone.
TEST_F(GangRunTest, LinesThatNoLongerRunAreHeldInResetOnEveryTick) {
    Open(4);
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 3);
    bench->Set(1, "target=");           // fails at its connect
    bench->Set(3, "faults=epv-stall");  // keeps the run going
    Press();
    bench->host.RunFor(std::chrono::seconds(3));
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
    ASSERT_EQ(dlg->gang.lines[0].result, 0x32);
    ASSERT_EQ(dlg->gang.lines[1].result, 0x00);
    bench->ClearTrace();
    int ticks = 0;
    bench->host.afterTimer = [&](ui::Dialog&) { ++ticks; };
    bench->host.RunFor(std::chrono::seconds(1));
    bench->host.afterTimer = nullptr;
    ASSERT_GE(ticks, 5);
    for (int device : {0, 1, 3}) {
        EXPECT_EQ(CountOf(device, "BridgeSetFlowControl 0 0 1 0 0 0 => 0"), ticks) << device;
        EXPECT_EQ(CountOf(device, "BridgeSetFlowControl 0 0 0 0 0 0"), 0) << device;
    }
    EXPECT_EQ(CountOf(2, "BridgeSetFlowControl"), 0);
}

TEST_F(GangRunTest, ErasingThenSilenceRunsUntilCancel) {
    Open(2);
    bench->Set(1, "faults=epv-stall");
    Press();
    RunToResults(std::chrono::seconds(60));
    EXPECT_EQ(dlg->gang.phase, GangRunPhase::Running);
    EXPECT_EQ(Cell(0, 1), "Wait for Erasing......");
    EXPECT_EQ(Cell(1, 1), "E.P.V is successfully completed.");
    Press();
    EXPECT_EQ(Cell(0, 1), "Break due to clicking cancel!");
    EXPECT_EQ(Cell(0, 2), "Cancel");
    EXPECT_EQ(Cell(1, 2), "Successful end");
}

TEST_F(GangRunTest, TroubledLinesEndAsCancelOrLostAndTheOthersFinish) {
    Open(5, "0");
    bench->Set(2, "faults=garbage");
    bench->Set(3, "faults=error-unreadable,target-erase");
    bench->Set(4, "faults=error-code-zero,target-erase");
    Press();
    bench->host.RunFor(std::chrono::milliseconds(300));
    bench->Set(1, "plugged=0");
    RunToResults(std::chrono::seconds(30));
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);  // the garbage line never ends by itself
    EXPECT_EQ(Cell(1, 1), "Wait for programming......");
    Press();
    // Pulled out, or its error code unreadable: it stopped answering.
    for (int row : {0, 2}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(row, 1), "Programmer stopped answering!");
        EXPECT_EQ(Cell(row, 2), "Pulled out?");
        EXPECT_EQ(dlg->gang.lines[row].result, 0xFF);
    }
    // Cancelled while it sent garbage, or it signalled an error and sent 0.
    for (int row : {1, 3}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(row, 1), "Break due to clicking cancel!");
        EXPECT_EQ(Cell(row, 2), "Cancel");
        EXPECT_EQ(dlg->gang.lines[row].result, 0xFF);
    }
    EXPECT_EQ(Cell(4, 2), "Successful end");
    EXPECT_EQ(testing_support::TargetFile(bench->station, 5),
              testing_support::ExpectedFlash(store));
    Press();
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 4);  // the one pulled out is gone
}

TEST_F(GangRunTest, LogEntryOfAMixedRun) {
    Open(4);
    bench->Set(2, "target_id=0102030405060A");
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 2);
    Press();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    bench->Set(4, "faults=reset-fail");
    bench->op.ExpectError(  // the log's reset
        "Can not reset the programmer!\nNo.04 stayed busy after its reset.");
    bench->op.ExpectError(  // the rescan's
        "Can not reset the programmer!\nNo.04 (USB serial number VB000004, port 1-1.4) "
        "stayed busy after its reset.");
    Press();
    EXPECT_EQ(Log(),
              Entry("\r\nNo.01 | OV10A116SP   | blinky          .mot | Successfully completed."
                    "\r\nNo.02 | OV10A116SP   | blinky          .mot | ID code is not match!"
                    "\r\nNo.03 | N.A."
                    "\r\nNo.04Reset error!!!"));
}

// Pass and fail tell apart at a glance: green for success, red for any failure
// (a cancelled line too); a line not taking part keeps the list's colour, and
// Back gives every line the list's yellow again.
TEST_F(GangRunTest, ResultLinesAreColouredByPassOrFail) {
    Open(4);
    bench->Set(2, "target_id=0102030405060A");
    bench->Set(4, "faults=epv-stall");
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 2);
    Press();
    for (int row = 0; row < 4; ++row) EXPECT_EQ(W().RowColour(CMainDlg::kList, row), std::nullopt);
    bench->host.RunFor(std::chrono::seconds(5));
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);  // programmer 4 stalls: Cancel ends the run
    Press();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    EXPECT_EQ(Cell(0, 2), "Successful end");
    EXPECT_EQ(Cell(1, 2), "ID not match");
    EXPECT_EQ(Cell(3, 2), "Cancel");
    EXPECT_EQ(W().RowColour(CMainDlg::kList, 0), kPassGreen);
    EXPECT_EQ(W().RowColour(CMainDlg::kList, 1), kFailRed);
    EXPECT_EQ(W().RowColour(CMainDlg::kList, 2), std::nullopt);
    EXPECT_EQ(W().RowColour(CMainDlg::kList, 3), kFailRed);

    Press();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Idle);
    ASSERT_EQ(W().ListCount(CMainDlg::kList), 4);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(W().RowColour(CMainDlg::kList, row), std::nullopt);
}

TEST_F(GangRunTest, LogIsLeftAloneWhenNotWanted) {
    for (const char* autoSave : {"0", ""}) {
        SCOPED_TRACE(autoSave);
        Open(1, autoSave);
        Press();
        RunToResults();
        Press();
        EXPECT_EQ(dlg->gang.phase, GangRunPhase::Idle);
        EXPECT_EQ(Log(), "earlier\r\n");
        EXPECT_FALSE(dlg->gangRun.logFailed);
    }
}

// The log is the record of what was programmed: an entry that can not be written
// (no log, a full disk, a log that is no file) is reported, and the run's own
// results stay as they were. The log is never created here.
TEST_F(GangRunTest, AnEntryThatCanNotBeWrittenIsReported) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "No such file or directory"},
        // A link is refused, even to a device: it could point anywhere.
        {"link to /dev/full",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/full", path); },
         "it is a symbolic link; it is not written through"},
        {"directory", [](const std::string& path) { std::filesystem::create_directory(path); },
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(2, "1", false, [&] { c.make(bench->console.PathOf(operations::kHistoryLogFile)); });
        Press();
        RunToResults();
        ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
        EXPECT_EQ(Cell(0, 2), "Successful end");
        bench->op.ExpectError("Can not write to the history log!\n" + LogPath() + ": " + c.why +
                              "\nThe E.P.V run is not recorded in the log; note it by hand.");
        Press();
        EXPECT_EQ(dlg->gang.phase, GangRunPhase::Idle);
        EXPECT_TRUE(dlg->gangRun.logFailed);
        EXPECT_EQ(std::filesystem::exists(LogPath()), std::string(c.name) != "missing");
    }
}

// About during a run and while its results are shown: the scan stays stopped,
// so a failed programmer keeps its result and its log line.
TEST_F(GangRunTest, AboutDuringTheRunKeepsTheScanStopped) {
    Open(3);
    bench->Set(2, "faults=target-erase");
    auto about = [this] {
        bench->host.ExpectModal(
            "about_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) { host.Click(d, ui::kIdOk); });
        bench->host.ChooseSystemMenu(*dlg, CMainDlg::kAboutCommand);
        EXPECT_FALSE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
    };
    Press();
    about();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    about();
    bench->host.RunFor(std::chrono::seconds(1));  // ticks a running scan would take
    EXPECT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    EXPECT_EQ(Cell(1, 1), "Break during erase target!");
    EXPECT_EQ(Cell(1, 2), "Can not erase target");
    Press();
    EXPECT_NE(Log().find("No.02 | OV10A116SP   | blinky          .mot | Can not erase the target!"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
}

TEST_F(GangRunTest, BackRebuildsTheListWhenEveryProgrammerWasPulledOut) {
    Open(2, "0");
    Press();
    bench->Set(1, "plugged=0");
    bench->Set(2, "plugged=0");
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    Press();
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 0);
    EXPECT_EQ(W().Text(CMainDlg::kStatus), "No programmer is detected");
    EXPECT_FALSE(W().IsEnabled(CMainDlg::kStart));
}

// The close box during a run acts as Cancel: the run ends as Cancel ends it and
// the window stays with the results. Closing while they are shown, once the
// operator confirmed it, writes the entry Back would write (when wanted).
TEST_F(GangRunTest, ClosingDuringARunCancelsItAndClosingAfterKeepsTheRecord) {
    for (const char* autoSave : {"1", "0"}) {
        SCOPED_TRACE(autoSave);
        Open(2, autoSave);
        bench->Set(1, "faults=epv-stall");
        Press();
        RunToResults(std::chrono::seconds(10));
        ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
        bench->ClearTrace();
        bench->host.Close(*dlg);
        EXPECT_FALSE(dlg->Ended());
        ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
        EXPECT_EQ(W().Text(CMainDlg::kStart), "&Back");
        EXPECT_FALSE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_EPV));
        EXPECT_FALSE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
        EXPECT_EQ(Cell(0, 1), "Break due to clicking cancel!");
        EXPECT_EQ(Cell(0, 2), "Cancel");
        EXPECT_EQ(Cell(1, 2), "Successful end");
        EXPECT_EQ(bench->Count("BridgeClose"), 0);
        EXPECT_EQ(Log(), "earlier\r\n");

        bench->op.Expect("INFO", CMainDlg::kCloseQuestion, base::Icon::Question, base::Answer::Yes);
        bench->host.Close(*dlg);
        EXPECT_TRUE(dlg->Ended());
        EXPECT_EQ(bench->Count("BridgeClose => 0"), 2);
        EXPECT_EQ(Log(),
                  std::string(autoSave) == "1"
                      ? Entry("\r\nNo.01 | OV10A116SP   | blinky          .mot | Unknown error!"
                              "\r\nNo.02 | OV10A116SP   | blinky          .mot | "
                              "Successfully completed.")
                      : "earlier\r\n");
    }
}

// An entry that can not be written on closing is reported before the window closes.
TEST_F(GangRunTest, ClosingWithAnEntryThatCanNotBeWrittenReportsIt) {
    Open(1, "1", false);
    Press();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    bench->op.Expect("INFO", CMainDlg::kCloseQuestion, base::Icon::Question, base::Answer::Yes);
    bench->op.ExpectError("Can not write to the history log!\n" + LogPath() +
                          ": No such file or directory"
                          "\nThe E.P.V run is not recorded in the log; note it by hand.");
    bench->host.Close(*dlg);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_TRUE(dlg->gangRun.logFailed);
}

// The entry names every programmer attached at the run, in device order, each
// line by the number of its socket: those that ran, one left out, and, each
// with its reason, one held by another program and one that does not answer
// (no line: named by USB serial number) and one pulled out before Start, so
// that E.P.V could not be started on it.
TEST_F(GangRunTest, LogEntryNamesTheProgrammersThatCouldNotTakePart) {
    Open(6, "1", true, [&] {
        bench->Set(2, "faults=in-use");
        bench->Set(4, "faults=silent");
    });
    ASSERT_EQ(dlg->gang.count, 4);
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 3);
    bench->Set(5, "plugged=0");
    Press();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    Press();
    EXPECT_EQ(Log(),
              Entry("\r\nNo.01 | OV10A116SP   | blinky          .mot | Successfully completed."
                    "\r\nNo.-- | VB000002 | In use by another program!"
                    "\r\nNo.03 | OV10A116SP   | blinky          .mot | Successfully completed."
                    "\r\nNo.-- | VB000004 | Can not get information!"
                    "\r\nNo.05 | Can not start E.P.V!"
                    "\r\nNo.06 | N.A."));
}

// A line that fails shows it at once, in red and with its failure texts in
// place of its bar, while the others go on; one that passes turns green.
TEST_F(GangRunTest, ALineShowsItsEndAsSoonAsItEnds) {
    Open(3);
    bench->Set(1, "target=");           // fails at its connect
    bench->Set(3, "faults=epv-stall");  // keeps the run going
    Press();
    bench->host.RunFor(std::chrono::seconds(3));
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
    EXPECT_EQ(Cell(0, 1), "Break during connecting!");
    EXPECT_EQ(Cell(0, 2), "No target detected");
    EXPECT_EQ(W().RowColour(CMainDlg::kList, 0), kFailRed);
    EXPECT_FALSE(W().IsVisible(CMainDlg::kFirstProgress));
    EXPECT_EQ(Cell(1, 1), "E.P.V is successfully completed.");
    EXPECT_EQ(W().RowColour(CMainDlg::kList, 1), kPassGreen);
    EXPECT_EQ(W().RowColour(CMainDlg::kList, 2), std::nullopt);
    EXPECT_TRUE(W().IsVisible(CMainDlg::kFirstProgress + 2));
}

// After the run the picture gives way to the verdict, large: how many passed
// and failed, and which failed; a count of none is grey. Back takes it away.
TEST_F(GangRunTest, TheVerdictStandsOverThePictureUntilBack) {
    constexpr ui::Rgb kGrey{160, 160, 160};
    using Banner = std::vector<ui::ColouredText>;
    Open(4);
    bench->Set(2, "faults=target-verify");
    bench->Set(4, "target=");
    bench->host.ToggleRowCheck(*dlg, CMainDlg::kList, 2);
    EXPECT_EQ(W().Banner(CMainDlg::kPicture), Banner{});
    Press();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    const console::GangSummary summary = dlg->gang.Summary();
    EXPECT_EQ(summary.passed, 1);
    EXPECT_EQ(summary.failed, 2);
    EXPECT_EQ(summary.failedLines, (std::vector<std::string>{"02", "04"}));
    EXPECT_EQ(
        W().Banner(CMainDlg::kPicture),
        (Banner{{"PASS 1", kPassGreen}, {"   FAIL 2", kFailRed}, {"   (No.02, 04)", kFailRed}}));
    Press();
    EXPECT_EQ(W().Banner(CMainDlg::kPicture), Banner{});

    Open(2, "0");
    Press();
    RunToResults();
    EXPECT_EQ(W().Banner(CMainDlg::kPicture),
              (Banner{{"PASS 2", kPassGreen}, {"   FAIL 0", kGrey}}));
    Press();
    Press();
    Press();  // Cancel at once: nobody passed
    EXPECT_EQ(W().Banner(CMainDlg::kPicture),
              (Banner{{"PASS 0", kGrey}, {"   FAIL 2", kFailRed}, {"   (No.01, 02)", kFailRed}}));
}

// Enter starts a run; during it Enter does nothing, Cancel is no default
// button and Esc cancels. With the results shown Enter is Back, and the
// keyboard is the list's again, where Space takes a line out of the next run.
TEST_F(GangRunTest, EnterNeverCancelsARun) {
    Open(2, "0");
    bench->Set(2, "faults=epv-stall");
    bench->host.PressEnterInList(*dlg, CMainDlg::kList);
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
    EXPECT_FALSE(W().IsDefaultButton(CMainDlg::kStart));
    for (int i = 0; i < 3; ++i) bench->host.PressEnter(*dlg);
    EXPECT_EQ(dlg->gang.phase, GangRunPhase::Running);
    bench->host.RunFor(std::chrono::seconds(3));
    EXPECT_EQ(Cell(0, 1), "E.P.V is successfully completed.");
    bench->host.Close(*dlg);
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    EXPECT_EQ(Cell(1, 1), "Break due to clicking cancel!");
    EXPECT_TRUE(W().IsDefaultButton(CMainDlg::kStart));
    bench->host.PressEnter(*dlg);
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Idle);
    EXPECT_EQ(W().Focus(), CMainDlg::kList);

    bench->host.SelectRow(*dlg, CMainDlg::kList, 1);
    bench->host.PressSpace(*dlg, CMainDlg::kList);
    EXPECT_FALSE(W().ListCheck(CMainDlg::kList, 1));
    bench->host.PressEnterInList(*dlg, CMainDlg::kList);
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
    EXPECT_EQ(Cell(1, 1), "N.A.");
}

// A programmer pulled out during the run says so on its line as soon as it
// stops answering, while the others go on, and keeps it with the results;
// Back raises no box for the one that is gone, and the log says it is gone and
// how its run had ended. One whose error code could not be read says the same,
// and, still there, gets its usual log line.
TEST_F(GangRunTest, APulledOutProgrammerIsNotCalledCancelled) {
    Open(3);
    bench->Set(2, "faults=epv-stall");  // keeps the run going
    bench->Set(3, "faults=error-unreadable,target-erase");
    Press();
    bench->host.RunFor(std::chrono::milliseconds(300));
    bench->Set(1, "plugged=0");
    bench->host.RunFor(std::chrono::seconds(2));
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
    const auto expectLost = [&](const char* when) {
        for (int row : {0, 2}) {
            SCOPED_TRACE(testing::Message() << when << " row " << row);
            EXPECT_EQ(Cell(row, 1), "Programmer stopped answering!");
            EXPECT_EQ(Cell(row, 2), "Pulled out?");
            EXPECT_EQ(W().RowColour(CMainDlg::kList, row), kFailRed);
        }
    };
    expectLost("during the run");
    EXPECT_EQ(Cell(1, 1), "Wait for Erasing......");
    Press();  // Cancel
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    expectLost("with the results");
    EXPECT_EQ(Cell(1, 1), "Break due to clicking cancel!");
    EXPECT_EQ(W().Text(CMainDlg::kStatus), "3 programmers are detected");
    Press();  // Back: no box (the scripted operator fails on one)
    EXPECT_TRUE(bench->op.AllSeen());
    EXPECT_EQ(Log(), Entry("\r\nNo.01Pulled out!!! | Programmer stopped answering!"
                           "\r\nNo.02 | OV10A116SP   | blinky          .mot | Unknown error!"
                           "\r\nNo.03 | OV10A116SP   | blinky          .mot | Programmer stopped "
                           "answering!"));
    EXPECT_EQ(W().Text(CMainDlg::kStatus), "2 programmers are detected");
    const auto read = journal::Read(journal::JournalPath(bench->console.ProgramFolder));
    ASSERT_EQ(read.records.size(), 3u);
    for (const journal::Record& r : read.records) {
        if (r.line == 2) continue;
        EXPECT_EQ(r.result_text, "Programmer stopped answering! / Pulled out?") << r.line;
    }
}

// A programmer that finished and was pulled out before Back: no box either,
// and the log keeps its result.
TEST_F(GangRunTest, AProgrammerPulledOutAfterItsRunKeepsItsResultInTheLog) {
    Open(2);
    Press();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    bench->Set(2, "plugged=0");
    Press();
    EXPECT_EQ(Log(),
              Entry("\r\nNo.01 | OV10A116SP   | blinky          .mot | Successfully completed."
                    "\r\nNo.02Pulled out!!! | Successfully completed."));
}

}  // namespace

namespace {

// The console's run leaves one journal record per line that took part, as its
// line ends; a cancelled run records its lines as they were broken off.
TEST_F(GangRunTest, EachLineOfTheRunIsInTheJournal) {
    Open(3);
    W().ListSetCheck(CMainDlg::kList, 1, false);
    Press();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    Press();
    Press();
    Press();  // Cancel at once
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    const auto read = journal::Read(journal::JournalPath(bench->console.ProgramFolder));
    EXPECT_TRUE(read.warnings.empty());
    // Line 2 stays unchecked for the second run too.
    ASSERT_EQ(read.records.size(), 4u);
    for (size_t i = 0; i < read.records.size(); ++i) {
        const journal::Record& r = read.records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.program, "KVZ_V_200");
        EXPECT_EQ(r.operation, "epv");
        EXPECT_EQ(r.product, "OV10A116SP");
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.image->name, "blinky.mot");
        EXPECT_EQ(r.image->pages, kPages.size());
        EXPECT_FALSE(r.serial.empty());
        // The first run: lines 1 and 3 pass; the second is cancelled on both.
        EXPECT_EQ(r.result_code == 0, i < 2) << r.result_text;
    }
    EXPECT_EQ(read.records[0].line + read.records[1].line, 4);
    EXPECT_EQ(read.records[2].line + read.records[3].line, 4);
    EXPECT_NE(read.records[3].result_text.find("Cancel"), std::string::npos)
        << read.records[3].result_text;
}

TEST_F(GangRunTest, ARecordThatCanNotBeWrittenIsReportedOnceWithTheResults) {
    Open(2, "1", true, [&] {
        std::filesystem::create_directory(journal::JournalPath(bench->console.ProgramFolder));
    });
    const std::string path = journal::JournalPath(bench->console.ProgramFolder).string();
    bench->op.ExpectError(
        "The E.P.V run is done, but its record could not be written to the production journal:\n" +
        path + ": cannot open: Is a directory\n" + path + ": cannot open: Is a directory");
    Press();
    RunToResults();
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    EXPECT_EQ(Cell(0, 2), "Successful end");
    EXPECT_TRUE(dlg->gangRun.journalFailed);
    EXPECT_TRUE(bench->op.AllSeen());
}

// Esc cancels a run, then goes Back; only in the idle window does it close the
// console, and with programmers attached only once the operator said Yes to a
// question whose default is No. Without programmers it closes at once.
TEST_F(GangRunTest, EscCancelsThenGoesBackAndClosesOnlyWhenConfirmed) {
    Open(2, "1");
    bench->Set(1, "faults=epv-stall");
    Press();
    RunToResults(std::chrono::seconds(2));
    ASSERT_EQ(dlg->gang.phase, GangRunPhase::Running);
    bench->host.PressEscape(*dlg);
    EXPECT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
    EXPECT_EQ(Log(), "earlier\r\n");
    bench->host.PressEscape(*dlg);  // a second Esc, as an impatient operator gives it
    EXPECT_FALSE(dlg->Ended());
    EXPECT_EQ(dlg->gang.phase, GangRunPhase::Idle);
    EXPECT_EQ(W().Text(CMainDlg::kStart), "&Start");
    EXPECT_EQ(W().ListCount(CMainDlg::kList), 2);
    EXPECT_NE(Log().find("Operation: On-line E.P.V"), std::string::npos);
    bench->ClearTrace();

    bench->op.Expect("INFO", CMainDlg::kCloseQuestion, base::Icon::Question, base::Answer::No);
    bench->host.PressEscape(*dlg);
    EXPECT_FALSE(dlg->Ended());
    ASSERT_EQ(bench->op.Shown().size(), 1u);
    EXPECT_EQ(bench->op.Shown()[0].buttons, base::Buttons::YesNo);
    EXPECT_EQ(bench->op.Shown()[0].defaultAnswer, base::Answer::No);
    EXPECT_TRUE(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN));
    EXPECT_EQ(bench->Count("BridgeClose"), 0);

    bench->op.Expect("INFO", CMainDlg::kCloseQuestion, base::Icon::Question, base::Answer::Yes);
    bench->host.PressEscape(*dlg);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(bench->Count("BridgeClose => 0"), 2);

    Open(0);
    bench->host.PressEscape(*dlg);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_TRUE(bench->op.Shown().empty());
}

// The close box (and Alt+F4) asks too, idle or with the results shown; No
// leaves the window, the results and the log as they were.
TEST_F(GangRunTest, TheCloseBoxAsksBeforeTheConsoleCloses) {
    for (const bool withResults : {false, true}) {
        SCOPED_TRACE(withResults ? "results shown" : "idle");
        Open(2, "1");
        if (withResults) {
            Press();
            Press();  // Cancel
            ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
        }
        const auto phase = dlg->gang.phase;
        bench->op.Expect("INFO", CMainDlg::kCloseQuestion, base::Icon::Question, base::Answer::No);
        bench->host.Close(*dlg);
        EXPECT_FALSE(dlg->Ended());
        EXPECT_EQ(dlg->gang.phase, phase);
        EXPECT_EQ(Log(), "earlier\r\n");
        EXPECT_EQ(bench->Count("BridgeClose"), 0);
        EXPECT_EQ(bench->host.TimerActive(*dlg, CMainDlg::TIMER_SCAN), !withResults);
        bench->op.Expect("INFO", CMainDlg::kCloseQuestion, base::Icon::Question, base::Answer::Yes);
        bench->host.Close(*dlg);
        EXPECT_TRUE(dlg->Ended());
        EXPECT_EQ(Log().find("Operation: On-line E.P.V") != std::string::npos, withResults);
    }
}

// Back rebuilds the list with the window held: Start disabled and the status
// line saying that it searches, the input that came meanwhile dropped once the
// list is shown. Eight programmers are found in about the time of one, at
// Back and at the console's start.
TEST_F(GangRunTest, BackSearchesSideBySideAndDropsTheInputThatCameMeanwhile) {
    std::map<int, base::Duration> back, start;
    for (const int n : {1, 8}) {
        SCOPED_TRACE(n);
        base::TimePoint opening{};
        Open(n, "0", true, [&] { opening = bench->clock.Now(); });
        start[n] = bench->clock.Now() - opening;
        Press();
        Press();  // Cancel
        ASSERT_EQ(dlg->gang.phase, GangRunPhase::ResultsShown);
        std::string status, caption;
        bool startEnabled = true, busyBefore = true;
        W().onBusy = [&](ui::HeadlessWindow& w) {
            status = w.Text(CMainDlg::kStatus);
            caption = w.Text(CMainDlg::kStart);
            startEnabled = w.IsEnabled(CMainDlg::kStart);
        };
        busyBefore = W().Busy();
        const base::TimePoint pressed = bench->clock.Now();
        Press();  // Back
        back[n] = bench->clock.Now() - pressed;
        EXPECT_FALSE(busyBefore);
        EXPECT_EQ(status, console::GangRun::kSearchingText);
        EXPECT_EQ(caption, "&Start");
        EXPECT_FALSE(startEnabled);
        EXPECT_FALSE(W().Busy());
        EXPECT_EQ(W().InputDiscards(), 1);
        EXPECT_TRUE(W().IsEnabled(CMainDlg::kStart));
        EXPECT_EQ(W().ListCount(CMainDlg::kList), n);
        EXPECT_EQ(dlg->gang.phase, GangRunPhase::Idle);
    }
    const auto ms = [](base::Duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_LT(ms(back[8]), ms(back[1]) * 3 / 2) << ms(back[1]) << " ms for 1";
    EXPECT_LT(ms(start[8]), ms(start[1]) * 3 / 2) << ms(start[1]) << " ms for 1";
    RecordProperty("back_1_ms", std::to_string(ms(back[1])));
    RecordProperty("back_8_ms", std::to_string(ms(back[8])));
    std::printf("Back: %lld ms for 1 programmer, %lld ms for 8; start: %lld ms, %lld ms\n",
                static_cast<long long>(ms(back[1])), static_cast<long long>(ms(back[8])),
                static_cast<long long>(ms(start[1])), static_cast<long long>(ms(start[8])));
}

}  // namespace
