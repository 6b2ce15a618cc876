#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "sim/station.h"
#include "support/interrupting_clock.h"
#include "support/kvz_runner.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/test_station.h"
#include "support/trace_file.h"

namespace {

using testing_support::KvzRun;
using testing_support::TraceFile;
using namespace std::chrono_literals;

// Byte `at` of a target before the erase: never FF.
char Filled(size_t at) {
    return static_cast<char>(at % 251);
}

class KvzOnlineTest : public testing::Test {
protected:
    KvzOnlineTest() {
        EXPECT_TRUE(testing_support::Succeeded(station.Create(2, "OV10D116FP")));
        testing_support::WriteMcuFile(folder, {"OV10A116SP", "OV10D116FP"});
        testing_support::WriteSettings(folder, testing_support::SettingsText());
    }
    KvzRun Run(const std::string& command, std::vector<std::string> args, bool json = false) {
        return testing_support::Kvz({folder, folder, &clock}, command, std::move(args), json);
    }
    // An S-record file of whole pages, byte i of page p being p * 7 + i.
    std::string Mot(const std::string& name, std::vector<uint32_t> pages) {
        return testing_support::WritePagesMot(folder + name, pages);
    }
    void FillTarget(int number) {
        std::string flash(0x10000, '\0');
        for (size_t at = 0; at < flash.size(); ++at) flash[at] = Filled(at);
        ASSERT_TRUE(testing_support::Succeeded(
            sim::WriteFileAtomically(station.PathOf(number, "target"), flash)));
    }
    void Set(int number, const std::string& assignment) {
        auto config = station.LoadOne(number);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, assignment)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    sim::Station station{folder};
    base::VirtualClock clock;
};

TEST_F(KvzOnlineTest, ProgramLeavesTheTargetHoldingTheFile) {
    const std::string file = Mot("app.mot", {0xC0, 0xC1, 0xC2, 0xE0});
    const auto start = clock.Now();
    const KvzRun run = Run("program", {file, "--programmer", "2"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("02  VB000002         OV10D116FP   " + file + ": programmed (4 pages)"),
              std::string::npos)
        << run.out;
    // Type code "2": one page every 60 ms.
    EXPECT_GE(clock.Now() - start, 3 * 60ms);
    const KvzRun check = Run("sim", {"check", folder, file});
    EXPECT_NE(check.out.find("programmer 2 (VB000002): the target holds"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("programmer 1 (VB000001): the target differs"), std::string::npos);
    std::ifstream log(folder + "Orva Family Brisko History.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(
        text.find("Operation: On-line Program\r\nNo.02 | OV10D116FP   | app             .mot | "
                  "Program successfully\r\n"),
        std::string::npos)
        << text;
}

TEST_F(KvzOnlineTest, ProgramExitCodes) {
    const std::string good = Mot("good.mot", {0xC0});
    std::ofstream(folder + "text.mot") << "hello\n";
    std::string broken = "S00600004844521B\nS2ZZ00C00000\nS804000000FB\n";
    std::ofstream(folder + "broken.mot") << broken;
    struct Case {
        std::vector<std::string> args;
        const char* setting;  // programmer 1
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {{good}, nullptr, 2, "usage"},
        {{good, "--programmer", "9"}, nullptr, 3, "no programmer 9"},
        {{good, "--programmer", "1", "--product", "NOPE"}, nullptr, 2, "no product \"NOPE\""},
        {{folder + "text.mot", "--programmer", "1"}, nullptr, 4, "Selected file is not mot file."},
        {{folder + "broken.mot", "--programmer", "1"}, nullptr, 4, "broken.mot"},
        {{good, "--programmer", "1", "--product", "Not select"},
         nullptr,
         4,
         "No product is selected."},
        {{good, "--programmer", "1"}, "target_id=00112233445566", 1, "ID code is not match!"},
        {{good, "--programmer", "1"},
         "faults=page-crc-error",
         1,
         "kvz program: Programming is canceled.\nkvz program: Nobody cancelled it: the run "
         "stopped because of the failure above.\n"},
    };
    for (const auto& c : cases) {
        if (c.setting) Set(1, c.setting);
        const KvzRun run = Run("program", c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (c.setting) Set(1, "faults=");
        if (c.setting) Set(1, "target_id=FFFFFFFFFFFFFF");
    }
    // A refused file never reached the target: nothing was programmed.
    std::string flash;
    flash = sim::ReadWholeFile(station.PathOf(1, "target")).value_or("");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
}

// Programmed, but the history log entry could not be written: exit 6, not 0,
// and the target holds the file.
TEST_F(KvzOnlineTest, ALogEntryThatCanNotBeWrittenIsAnErrorWithItsOwnExitCode) {
    const std::string file = Mot("app.mot", {0xC0});
    const std::string log = folder + "Orva Family Brisko History.log";
    std::filesystem::remove(log);
    std::filesystem::create_symlink("/dev/full", log);
    const KvzRun run = Run("program", {file, "--programmer", "2"});
    EXPECT_EQ(run.exit, 6) << run.err;
    EXPECT_NE(run.err.find("kvz program: Can not write to the history log!"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("kvz program: error: the target is programmed, but its history log"),
              std::string::npos)
        << run.err;
    const KvzRun check = Run("sim", {"check", folder, file});
    EXPECT_NE(check.out.find("programmer 2 (VB000002): the target holds"), std::string::npos)
        << check.out;
}

// What an off-line load refuses is refused before 'P': a file that gives no page
// and data outside OV10D116FP's data flash (2400 to 2BFF) and user ROM (C000 to
// FFFF). The trace shows no 'P' and no load header; the target stays blank.
TEST_F(KvzOnlineTest, ProgramRefusesNoDataAndDataOutsideTheProductBeforeP) {
    std::ofstream(folder + "nodata.mot") << "S00600004844521B\nS804000000FB\n";
    const std::string outside = Mot("outside.mot", {0x2B, 0x2C});
    struct Case {
        std::string file;
        std::string says;
    };
    const Case cases[] = {
        {folder + "nodata.mot", "Selected file holds no data.\n" + folder + "nodata.mot: "},
        {outside, "The data at 0x002C00 lie outside the product's data flash and user ROM."},
    };
    for (const Case& c : cases) {
        const std::string tracePath = folder + "trace.txt";
        std::remove(tracePath.c_str());
        TraceFile trace(tracePath);
        // Power 3.0 V: its code 0x30 is no command byte, so a write of 50 is 'P'.
        const KvzRun run = Run("program", {c.file, "--programmer", "1", "--power", "3"});
        EXPECT_EQ(run.exit, 4) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(c.file + ": not programmed"), std::string::npos) << run.out;
        ASSERT_NE(trace.Text().find("BridgeWrite 4C 02"), std::string::npos) << "no trace";
        EXPECT_EQ(trace.Writes("50"), 0) << c.file;
        EXPECT_EQ(trace.Text().find("BridgeWrite 48 =>"), std::string::npos) << c.file;
    }
    std::string flash;
    flash = sim::ReadWholeFile(station.PathOf(1, "target")).value_or("");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
}

// A smaller chip on the socket than the product chosen: the file lies inside
// OV10D116FP, so the console sends it, and the target (an OV10A116SP, no data
// flash) refuses the page at 2400 with 0x70. Nothing of it is programmed and the
// run fails, naming the programmer's answer.
TEST_F(KvzOnlineTest, APageTheTargetDoesNotHaveFailsTheProgram) {
    Set(1, "target=OV10A116SP");
    const std::string file = Mot("app.mot", {0x24, 0xC0});
    const KvzRun run = Run("program", {file, "--programmer", "1"});
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(run.err.find("ERROR: No target is connected!"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Programming is canceled."), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(file + ": not programmed"), std::string::npos) << run.out;
    std::string flash;
    flash = sim::ReadWholeFile(station.PathOf(1, "target")).value_or("");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
    const KvzRun check = Run("sim", {"check", folder, file});
    EXPECT_EQ(check.exit, 1);
    EXPECT_NE(check.out.find("programmer 1 (VB000001): the target differs from " + file +
                             " at address 02400; 0 of 2 pages of the file are on it\n"),
              std::string::npos)
        << check.out;
}

// CR-only line ends (as `tr -d '\n'` leaves them) read as the LF file does: the
// check counts its pages and the target receives them all.
TEST_F(KvzOnlineTest, CrOnlyFilesCheckAndProgramWhole) {
    const std::string lf = Mot("lf.mot", {0x24, 0xC0, 0xC1});
    std::ifstream in(lf);
    std::string cr;
    for (std::string line; std::getline(in, line);) cr += line + "\r";
    std::ofstream(folder + "cr.mot") << cr;
    const KvzRun check = Run("image", {"--check", folder + "cr.mot"});
    EXPECT_EQ(check.exit, 0) << check.err;
    EXPECT_NE(check.out.find("no problem found, 3 pages"), std::string::npos) << check.out;
    const KvzRun run = Run("program", {folder + "cr.mot", "--programmer", "1"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("programmed (3 pages)"), std::string::npos) << run.out;
    const KvzRun compare = Run("sim", {"check", folder, lf});
    EXPECT_NE(compare.out.find("programmer 1 (VB000001): the target holds"), std::string::npos)
        << compare.out;
}

// An on-line product that MCUType.mcu does not list has no pace or memory map:
// refused as 'kvz erase' refuses it, before any programmer is opened.
TEST_F(KvzOnlineTest, ProgramRefusesAProductMcuTypeDoesNotList) {
    testing_support::WriteSettings(folder, testing_support::SettingsText("OV99Z"));
    const std::string file = Mot("app.mot", {0xC0});
    const std::string tracePath = folder + "trace.txt";
    TraceFile trace(tracePath);
    const KvzRun program = Run("program", {file, "--programmer", "1"});
    const KvzRun erase = Run("erase", {"--programmer", "1", "--all"});
    EXPECT_EQ(program.exit, erase.exit);
    EXPECT_EQ(program.exit, 2);
    EXPECT_EQ(program.err, "kvz program: no product \"OV99Z\" in " + folder +
                               "MCUType.mcu; 'kvz products' lists them\n");
    EXPECT_EQ(erase.err, "kvz erase: no product \"OV99Z\" in " + folder +
                             "MCUType.mcu; 'kvz products' lists them\n");
    EXPECT_EQ(trace.Text().find("BridgeOpen"), std::string::npos) << trace.Text();
    std::string flash;
    flash = sim::ReadWholeFile(station.PathOf(1, "target")).value_or("");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
}

// LIST in any order: the blocks go out in the list's row order, exactly those
// are erased and every other byte stays.
TEST_F(KvzOnlineTest, EraseErasesExactlyTheNamedBlocks) {
    FillTarget(1);
    const KvzRun run = Run("erase", {"--programmer", "1", "--blocks", "0,b"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out,
              "Block B   0x02800 1K   erased\n"
              "Block 0   0x0F000 4K   erased\n");
    std::string flash;
    ASSERT_TRUE(testing_support::Succeeded(sim::ReadWholeFile(station.PathOf(1, "target")), flash));
    ASSERT_EQ(flash.size(), 0x10000u);
    for (size_t at = 0; at < flash.size(); ++at) {
        const bool erased = (at >= 0x2800 && at < 0x2C00) || at >= 0xF000;
        ASSERT_EQ(flash[at], erased ? '\xFF' : Filled(at)) << std::hex << at;
    }
}

TEST_F(KvzOnlineTest, EraseAllAndJson) {
    FillTarget(2);
    const KvzRun run = Run("erase", {"--programmer", "2", "--all"}, true);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(
        run.out.find("\"product\": \"OV10D116FP\", \"blocks\": [\n  {\"block\": \"A\", \"start\": "
                     "\"0x02400\", \"size\": \"1K\", \"erased\": true, \"result\": \"erased\"}"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"exit\": 0}"), std::string::npos);
    std::string flash;
    ASSERT_TRUE(testing_support::Succeeded(sim::ReadWholeFile(station.PathOf(2, "target")), flash));
    for (size_t at : {0x2400u, 0x2BFFu, 0xC000u, 0xFFFFu}) EXPECT_EQ(flash[at], '\xFF');
    EXPECT_EQ(flash[0x2000], Filled(0x2000));  // between the blocks
}

TEST_F(KvzOnlineTest, EraseRefusesWhatItCanNotDo) {
    FillTarget(1);
    struct Case {
        std::vector<std::string> args;
        const char* setting;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {{"--programmer", "1"}, nullptr, 2, "usage"},
        {{"--programmer", "1", "--all", "--blocks", "A"}, nullptr, 2, "usage"},
        {{"--programmer", "1", "--blocks", "A,7"},
         nullptr,
         2,
         "OV10D116FP has no block \"7\"; its blocks are A,B,2,1,0"},
        {{"--programmer", "1", "--blocks", "A", "--product", "Not select"},
         nullptr,
         4,
         "No product is selected."},
        {{"--programmer", "4", "--blocks", "A"}, nullptr, 3, "no programmer 4"},
        {{"--programmer", "1", "--blocks", "A,2"}, "faults=erase-refused", 1, "Unknown error!"},
        {{"--programmer", "1", "--blocks", "A"}, "target=", 1, "No target is connected!"},
        // Nothing chosen: refused before the programmer is opened.
        {{"--programmer", "1", "--blocks", ""}, nullptr, 2, "--blocks is given an empty value"},
        {{"--programmer", "1", "--all", "--product", "OV10Z100FP"},
         nullptr,
         2,
         "OV10Z100FP has no blocks in MCUType.mcu; nothing to erase"},
    };
    // A made-up product without blocks, shipped nowhere.
    std::ofstream(folder + "MCUType.mcu", std::ios::app)
        << ":2 Orva 10   OV10Z     OV10Z100FP  16K     00 \n";
    for (const auto& c : cases) {
        if (c.setting) Set(1, c.setting);
        const KvzRun run = Run("erase", c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (c.setting) {
            Set(1, "faults=");
            Set(1, "target=OV10D116FP");
        }
    }
    // The refused erase reports each chosen block.
    Set(1, "faults=erase-refused");
    const KvzRun run = Run("erase", {"--programmer", "1", "--blocks", "2,A"});
    EXPECT_EQ(run.out, "Block A   0x02400 1K   failed\nBlock 2   0x0C000 8K   not tried\n");
    EXPECT_NE(run.err.find("kvz erase: not erased: Block A, Block 2\n"), std::string::npos)
        << run.err;
    std::string flash;
    ASSERT_TRUE(testing_support::Succeeded(sim::ReadWholeFile(station.PathOf(1, "target")), flash));
    EXPECT_EQ(flash.find('\xFF'), std::string::npos);  // nothing was erased
}

// The programmer pulled out after every possible byte of the run: an erase
// either erased every chosen block or fails and names the blocks it did not
// erase. Erased or not, the target file says which.
TEST_F(KvzOnlineTest, EraseUnpluggedAtAnyPointNeverPassesUnerasedBlocks) {
    const KvzRun whole = Run("erase", {"--programmer", "1", "--blocks", "A,0"});
    ASSERT_EQ(whole.exit, 0) << whole.err;
    bool sawUnsent = false;
    for (int after = 0; after <= 40; ++after) {
        FillTarget(1);
        Set(1, "plugged=1");
        Set(1, "faults=unplug");
        Set(1, "unplug_after=" + std::to_string(after));
        const KvzRun run = Run("erase", {"--programmer", "1", "--blocks", "A,0"});
        std::string flash;
        ASSERT_TRUE(
            testing_support::Succeeded(sim::ReadWholeFile(station.PathOf(1, "target")), flash));
        const bool aErased = flash[0x2400] == '\xFF' && flash[0x27FF] == '\xFF';
        const bool zeroErased = flash[0xF000] == '\xFF' && flash[0xFFFF] == '\xFF';
        if (run.out.find("could not be sent") != std::string::npos) sawUnsent = true;
        if (run.exit == 0) {
            EXPECT_TRUE(aErased && zeroErased) << "unplug after " << after << "\n" << run.out;
            continue;
        }
        if (run.exit == 3) {
            // Pulled out before the programmer was taken: no block was tried.
            EXPECT_NE(run.err.find("programmer 1"), std::string::npos) << run.err;
            EXPECT_FALSE(aErased || zeroErased) << "unplug after " << after;
            continue;
        }
        EXPECT_EQ(run.exit, 1) << "unplug after " << after << "\n" << run.err;
        const size_t named = run.err.find("kvz erase: not erased: ");
        ASSERT_NE(named, std::string::npos) << "unplug after " << after << "\n" << run.err;
        const std::string list = run.err.substr(named);
        EXPECT_NE(list.find("Block 0"), std::string::npos) << "unplug after " << after << list;
    }
    EXPECT_TRUE(sawUnsent);
}

// What kvz says of an erase that failed comes from the operation's outcome: the
// reason in words, the programmer's error code when it gave one, and exit 1 with
// each chosen block's result.
TEST_F(KvzOnlineTest, EraseReportsTheOutcomesReasonAndItsCode) {
    struct Case {
        const char* setting;
        const char* says;
        const char* out;
    };
    const Case cases[] = {
        {"faults=erase-refused", "kvz erase: error: Unknown error!\n",
         "Block A   0x02400 1K   failed\nBlock 2   0x0C000 8K   not tried\n"},
        {"faults=target-erase", "kvz erase: error: Can not erase the target! (error code 50)\n",
         "Block A   0x02400 1K   failed\nBlock 2   0x0C000 8K   not tried\n"},
        {"target=", "kvz erase: error: the target could not be connected\n",
         "Block A   0x02400 1K   not tried\nBlock 2   0x0C000 8K   not tried\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Set(1, c.setting);
        const KvzRun run = Run("erase", {"--programmer", "1", "--blocks", "A,2"});
        EXPECT_EQ(run.exit, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, c.out);
        Set(1, "faults=");
        Set(1, "target=OV10D116FP");
    }
}

// Ctrl-C during the erase stops it between two ticks: exit 5, the blocks not
// reached not tried, the programmer reset (it takes the next erase).
TEST_F(KvzOnlineTest, CtrlCStopsTheEraseAndResetsTheProgrammer) {
    FillTarget(1);
    const std::string tracePath = folder + "trace.txt";
    KvzRun run;
    {
        testing_support::IgnoredInterrupts ignored;
        TraceFile trace(tracePath);
        testing_support::InterruptingClock ctrlC(4, 100ms);
        run =
            testing_support::Kvz({folder, folder, &ctrlC}, "erase", {"--programmer", "1", "--all"});
        const std::string text = trace.Text();
        const size_t lastErase = text.rfind("BridgeWrite 45 =>");
        ASSERT_NE(lastErase, std::string::npos) << text;
        const std::string after = text.substr(lastErase);
        EXPECT_NE(after.find("BridgeSetFlowControl 0 0 1 0 0 0 => 0\n0 BridgeSetFlowControl 0 0 0 "
                             "0 0 0 => 0"),
                  std::string::npos)
            << after;
        EXPECT_NE(after.find("BridgeClose"), std::string::npos) << after;
    }
    EXPECT_EQ(run.exit, 5) << run.err;
    EXPECT_NE(run.out.find("not tried"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kvz erase: not erased: "), std::string::npos) << run.err;
    std::string flash;
    ASSERT_TRUE(testing_support::Succeeded(sim::ReadWholeFile(station.PathOf(1, "target")), flash));
    EXPECT_NE(flash[0xF000], '\xFF');  // Block 0, the last, was not reached
    const KvzRun again = Run("erase", {"--programmer", "1", "--all"});
    EXPECT_EQ(again.exit, 0) << again.err;
}

}  // namespace
