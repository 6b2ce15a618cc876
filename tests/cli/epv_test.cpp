#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "journal/journal.h"
#include "link/line_numbers.h"
#include "link/programmer_info.h"
#include "support/interrupting_clock.h"
#include "support/kvz_runner.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/trace_file.h"

namespace {

using KvzEpv = testing_support::KvzRun;

// A station of loaded programmers, and `kvz epv` run on it on a virtual clock.
class KvzEpvTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::Succeeded(station.Create(3, "OV10A116SP")));
        for (int n = 1; n <= 3; ++n) testing_support::PutStore(station, n, store);
    }
    void Set(int number, const std::string& assignment) {
        auto config = station.LoadOne(number);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, assignment)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }
    KvzEpv Run(std::vector<std::string> args, bool json = false) {
        return testing_support::Kvz({station.folder(), programFolder.path(), nullptr}, "epv",
                                    std::move(args), json);
    }
    std::string Log() {
        std::ifstream in(programFolder.path() + "Orva Family Brisko History.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing_support::TempFolder temp, programFolder;
    sim::Station station{temp.path() + "station"};
    sim::Store store = testing_support::LoadedStore({0xC0, 0xC1, 0xFF});
};

TEST_F(KvzEpvTest, ProgramsEveryTargetAndSucceeds) {
    const KvzEpv run = Run({});
    EXPECT_EQ(run.exit, 0) << run.err;
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(testing_support::TargetFile(station, n), testing_support::ExpectedFlash(store))
            << n;
        // Appended: "0" + string&& trips a false -Wrestrict of g++ 12 at -O3.
        std::string line = "0";
        line += std::to_string(n) + "  VB00000";
        line += std::to_string(n);
        EXPECT_NE(run.out.find(line), std::string::npos);
    }
    EXPECT_NE(run.out.find("E.P.V is successfully completed.   Successful end               0x00"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("Wait for Erasing......"), std::string::npos) << run.err;
    // A first start's settings keep the log.
    EXPECT_NE(
        Log().find("Operation: On-line E.P.V\r\nNo.01 | OV10A116SP   | blinky          .mot | "
                   "Successfully completed.\r\nNo.02"),
        std::string::npos)
        << Log();
}

TEST_F(KvzEpvTest, ExitCodeFollowsTheChosenProgrammers) {
    Set(1, "faults=target-erase");
    Set(3, "faults=epv-stall");
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* inOut;
    };
    const Case cases[] = {
        {{"--timeout", "5"},
         1,
         "Break due to clicking cancel!      Cancel                       0xFF"},
        {{"--programmers", "2"}, 0, "01  VB000001     N.A."},
        {{"--programmers", "VB000001,2"},
         1,
         "Break during erase target!         Can not erase target         0x50"},
        {{"--programmers", "4"}, 3, ""},
        {{"--timeout", "0"}, 2, ""},
    };
    for (const Case& c : cases) {
        const KvzEpv run = Run(c.args);
        EXPECT_EQ(run.exit, c.exit) << testing::PrintToString(c.args) << run.err;
        EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
    }
}

// On a terminal each result is green for success and red for a failure; the
// columns keep their widths, and a pipe or --json gets no colour codes.
TEST_F(KvzEpvTest, ResultsAreColouredOnATerminal) {
    Set(2, "target_id=0102030405060A");
    auto run = [&](bool colour, bool json) {
        return testing_support::Kvz({station.folder(), programFolder.path(), nullptr, colour},
                                    "epv", {"--programmers", "1,2"}, json);
    };
    const KvzEpv coloured = run(true, false);
    EXPECT_EQ(coloured.exit, 1) << coloured.err;
    EXPECT_NE(coloured.out.find("01  VB000001     \033[32mE.P.V is successfully completed.   "
                                "Successful end              \033[0m 0x00"),
              std::string::npos)
        << coloured.out;
    EXPECT_NE(coloured.out.find("02  VB000002     \033[31mBreak during ID check!             "
                                "ID not match                \033[0m 0x40"),
              std::string::npos)
        << coloured.out;
    EXPECT_NE(coloured.out.find("03  VB000003     N.A."), std::string::npos) << coloured.out;
    EXPECT_EQ(coloured.out.find("03  VB000003     \033"), std::string::npos) << coloured.out;

    for (const bool json : {false, true}) {
        const KvzEpv plain = run(!json ? false : true, json);
        EXPECT_EQ(plain.out.find('\033'), std::string::npos) << plain.out;
    }
}

TEST_F(KvzEpvTest, JsonCarriesEveryLine) {
    Set(2, "target_id=0102030405060A");
    const KvzEpv run = Run({}, true);
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.out.find("{\"sn\": \"02\", \"usb_serial\": \"VB000002\", \"taking_part\": true, "
                           "\"result_code\": 64, "
                           "\"status\": \"Break during ID check!\", \"result\": \"ID not match\", "
                           "\"reason\": null}"),
              std::string::npos)
        << run.out;
}

// A programmer that is plugged in but does not answer fails the run, with its
// reason in the table and in JSON; the others run, and every line of kvz and of
// the log names a programmer by its position.
TEST_F(KvzEpvTest, AProgrammerThatCanNotTakePartFailsTheRun) {
    Set(2, "faults=silent");
    const KvzEpv run = Run({}, true);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(
        run.out.find("{\"sn\": \"02\", \"usb_serial\": \"VB000002\", \"taking_part\": false, "
                     "\"result_code\": null, \"status\": \"Could not take part\", \"result\": \""),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"sn\": \"03\", \"usb_serial\": \"VB000003\", \"taking_part\": true, "
                           "\"result_code\": 0,"),
              std::string::npos)
        << run.out;
    for (int n : {1, 3})
        EXPECT_EQ(testing_support::TargetFile(station, n), testing_support::ExpectedFlash(store));
    EXPECT_NE(
        Log().find("\r\nNo.03 | OV10A116SP   | blinky          .mot | Successfully completed."),
        std::string::npos)
        << Log();

    Set(2, "faults=in-use");
    const KvzEpv table = Run({});
    EXPECT_EQ(table.exit, 1);
    EXPECT_NE(
        table.out.find("02  VB000002     Could not take part                can not be opened"),
        std::string::npos)
        << table.out;

    // Named in the list, it stops the run before anything is started.
    const KvzEpv named = Run({"--programmers", "1,2"});
    EXPECT_EQ(named.exit, 3);
    EXPECT_NE(named.err.find("programmer 2 (VB000002) can not be opened"), std::string::npos)
        << named.err;
    EXPECT_EQ(named.out, "");
}

// A chosen programmer that holds no product takes no part: its line says why
// and the run fails; a line left out says N.A. and does not count; the others'
// progress and results are theirs.
TEST_F(KvzEpvTest, AProgrammerWithoutAProductIsListedWithItsReason) {
    sim::Store noProduct = store;
    noProduct.record.bytes[plink::InfoRecord::kProductNumber] = 0;
    testing_support::PutStore(station, 2, noProduct);
    Set(3, "faults=target-erase");
    const KvzEpv table = Run({"--programmers", "1,2"});
    EXPECT_EQ(table.exit, 1) << table.err;
    EXPECT_NE(table.out.find("01  VB000001     E.P.V is successfully completed.   "
                             "Successful end               0x00\n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("02  VB000002     Could not take part                "
                             "holds no product to program  \n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("03  VB000003     N.A." + std::string(60, ' ') + "\n"),
              std::string::npos)
        << table.out;
    // Progress is shown only for the line that runs.
    EXPECT_NE(table.err.find("01 VB000001     Wait for Erasing......"), std::string::npos)
        << table.err;
    for (const char* absent : {"02 VB000002", "03 VB000003"})
        EXPECT_EQ(table.err.find(absent), std::string::npos) << table.err;

    const KvzEpv json = Run({"--programmers", "2,3"}, true);
    EXPECT_EQ(json.exit, 1);
    EXPECT_NE(json.out.find("{\"sn\": \"02\", \"usb_serial\": \"VB000002\", \"taking_part\": "
                            "false, \"result_code\": null, \"status\": \"Could not take part\", "
                            "\"result\": \"holds no product to program\", \"reason\": \"holds no "
                            "product to program\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(
        json.out.find("{\"sn\": \"03\", \"usb_serial\": \"VB000003\", \"taking_part\": "
                      "true, \"result_code\": 80, \"status\": \"Break during erase target!\", "
                      "\"result\": \"Can not erase target\", \"reason\": null}"),
        std::string::npos)
        << json.out;
}

// The log entry of `kvz epv` names each attached programmer by position, those
// that could not take part with their reason; one left out of the list is N.A.
TEST_F(KvzEpvTest, TheLogNamesTheProgrammersThatCouldNotTakePart) {
    Set(2, "faults=in-use");
    Set(3, "faults=silent");
    const KvzEpv all = Run({});
    EXPECT_EQ(all.exit, 1) << all.err;
    EXPECT_NE(Log().find("\r\nNo.01 | OV10A116SP   | blinky          .mot | Successfully completed."
                         "\r\nNo.02 | VB000002 | In use by another program!"
                         "\r\nNo.03 | VB000003 | Can not get information!\r\n"),
              std::string::npos)
        << Log();

    const KvzEpv some = Run({"--programmers", "1"});
    EXPECT_EQ(some.exit, 0) << some.err;
    EXPECT_NE(Log().find("\r\nNo.01 | OV10A116SP   | blinky          .mot | Successfully completed."
                         "\r\nNo.02 | N.A.\r\nNo.03 | N.A.\r\n"),
              std::string::npos)
        << Log();
}

TEST_F(KvzEpvTest, ALogEntryThatCanNotBeWrittenIsAnErrorWithItsOwnExitCode) {
    const std::string log = programFolder.path() + "Orva Family Brisko History.log";
    std::filesystem::create_symlink("/dev/full", log);
    const KvzEpv run = Run({"--programmers", "1"});
    EXPECT_EQ(run.exit, 6) << run.err;
    EXPECT_NE(run.err.find("kvz epv: error: Can not write to the history log!\n" + log +
                           ": it is a symbolic link"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("E.P.V is successfully completed."), std::string::npos);
    for (const auto& command : cli::Commands()) {
        if (command.name != "epv") continue;
        EXPECT_NE(command.help.find("6 every one succeeded,\nbut the history log entry could not "
                                    "be written"),
                  std::string::npos)
            << command.help;
    }
}

// Ctrl-C during the run cancels it as the Cancel button does: every line that
// was running ends unfinished (0xFF), the run fails, and the programmers are
// let go so that the next run passes.
TEST_F(KvzEpvTest, CtrlCCancelsTheRunAndTheNextOnePasses) {
    using namespace std::chrono_literals;
    KvzEpv run;
    {
        testing_support::IgnoredInterrupts ignored;
        // One reset per programmer comes first (the scan's).
        testing_support::InterruptingClock ctrlC(3 + 3, 100ms);
        run = testing_support::Kvz({station.folder(), programFolder.path(), &ctrlC}, "epv",
                                   {"--programmers", "1,2"});
    }
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(run.err.find("kvz epv: interrupted: cancelling the run\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("01  VB000001"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0xFF"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("0x00"), std::string::npos) << run.out;
    const KvzEpv again = Run({"--programmers", "1,2"});
    EXPECT_EQ(again.exit, 0) << again.err;
}

// A station whose line 2 is empty: each record carries the line of its own
// programmer from the station's numbering, whatever its row; and the command
// counts the devices once, lists its programmers itself and opens each once.
TEST_F(KvzEpvTest, RecordsCarryTheStationsLinesAndTheDevicesAreCountedOnce) {
    std::ofstream(programFolder.path() + plink::kStationFileName)
        << "[Station]\n1=1-1.1\n3=1-1.3\n";
    Set(2, "plugged=0");
    const std::string tracePath = temp.path() + "trace.txt";
    struct Case {
        std::vector<std::string> args;
        std::vector<int> lines;  // of the records written
    };
    size_t before = 0;
    for (const Case& c : {Case{{}, {1, 3}}, Case{{"--programmers", "3"}, {3}},
                          Case{{"--programmers", "VB000001"}, {1}}}) {
        std::filesystem::remove(tracePath);
        std::string trace;
        {
            testing_support::TraceFile file(tracePath);
            const KvzEpv run = Run(c.args);
            ASSERT_EQ(run.exit, 0) << run.err;
            EXPECT_NE(run.out.find("03  VB000003"), std::string::npos) << run.out;
            trace = file.Text();
        }
        const auto count = [&trace](const std::string& call) {
            size_t n = 0;
            for (size_t at = trace.find(call); at != std::string::npos;
                 at = trace.find(call, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("BridgeGetNumDevices"), 1u) << trace;
        EXPECT_EQ(count("BridgeOpen"), 2u) << trace;

        const auto read = journal::Read(journal::JournalPath(programFolder.path()));
        ASSERT_TRUE(read.warnings.empty());
        ASSERT_EQ(read.records.size(), before + c.lines.size());
        std::vector<int> lines;
        for (size_t i = before; i < read.records.size(); ++i) {
            const journal::Record& r = read.records[i];
            EXPECT_EQ(r.operation, "epv");
            EXPECT_EQ(r.serial, "VB00000" + std::to_string(r.line)) << r.line;
            lines.push_back(r.line);
        }
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, c.lines);
        before = read.records.size();
    }
}

}  // namespace
