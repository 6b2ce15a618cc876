// kvz read on a simulated station whose target holds a known image; the files
// it writes are read back by srec_cat, a tool no one here wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "cli/command.h"
#include "cli/online_target.h"
#include "cli/session.h"
#include "sim/station.h"
#include "support/file_size_limit.h"
#include "support/interrupting_clock.h"
#include "support/kvz_runner.h"
#include "support/odd_paths.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/test_station.h"
#include "support/trace_file.h"

namespace {

using testing_support::KvzRun;

uint8_t TargetByte(uint32_t address) {
    return static_cast<uint8_t>((address * 13) ^ (address >> 8) ^ 0xA5);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class KvzReadTest : public testing::Test {
protected:
    KvzReadTest() {
        EXPECT_TRUE(testing_support::Succeeded(station.Create(1, "OV10D116FP")));
        testing_support::WriteMcuFile(folder, {"OV10D116FP"});
        std::string flash(0x10000, '\0');
        for (uint32_t a = 0; a < flash.size(); ++a) flash[a] = static_cast<char>(TargetByte(a));
        std::ofstream(station.PathOf(1, "target"), std::ios::binary) << flash;
        cli::PrepareProgramFolder(folder);  // the settings file, as a first start leaves it
        const KvzRun config = Run("config", {"--product", "OV10D116FP", "--power", "5"});
        EXPECT_EQ(config.exit, 0) << config.err;
    }
    KvzRun Run(const std::string& name, std::vector<std::string> args, bool yes = false) {
        return testing_support::Kvz({folder, folder, &clock}, name, std::move(args), false, yes);
    }
    KvzRun Read(std::vector<std::string> args, bool yes = false) {
        args.insert(args.begin(), {"--programmer", "1"});
        return Run("read", std::move(args), yes);
    }
    void SetFaults(const std::string& faults) {
        auto config = station.LoadOne(1);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "faults=" + faults)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }
    static bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }
    // The bytes srec_cat finds in the file for start..end, as a binary image.
    std::string SrecCatBytes(const std::string& mot, uint32_t start, uint32_t end) {
        char command[512];
        std::snprintf(command, sizeof command,
                      "srec_cat '%s' -motorola -crop 0x%X 0x%X -offset -0x%X -o '%s' -binary",
                      mot.c_str(), start, end + 1, start, (folder + "back.bin").c_str());
        EXPECT_EQ(std::system(command), 0) << command;
        return ReadFile(folder + "back.bin");
    }
    static std::string TargetBytes(uint32_t start, uint32_t end) {
        std::string bytes;
        for (uint32_t a = start; a <= end; ++a) bytes += static_cast<char>(TargetByte(a));
        return bytes;
    }
    // An S-record file of the target's bytes start..end, with `changed` flipped.
    std::string Mot(const std::string& name, uint32_t start, uint32_t end,
                    uint32_t changed = 0xFFFFFFFF) {
        return testing_support::SRecordFile("")
            .Range(start, end + 1,
                   [changed](uint32_t a) {
                       return static_cast<uint8_t>(TargetByte(a) ^ (a == changed ? 0x10 : 0));
                   })
            .Write(folder + name);
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    sim::Station station{folder};
    base::VirtualClock clock;
};

struct RangeCase {
    const char* name;
    std::vector<std::string> args;
    uint32_t start, end;
};

class KvzReadRanges : public KvzReadTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(KvzReadRanges, FileHoldsExactlyTheTargetsBytesOfTheRange) {
    const RangeCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", folder + "out.mot"});
    const KvzRun run = Read(args);
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string text = ReadFile(folder + "out.mot");
    ASSERT_EQ(text.substr(0, 18), "S00600004B565AFE\r\n");
    // The end record, without a line end.
    EXPECT_EQ(text.substr(text.size() - 14), "\r\n" + testing_support::SRecord('8', c.start, {}));
    const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
    EXPECT_EQ(records, (c.end >> 4) - (c.start >> 4) + 1);
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat is not installed";
    EXPECT_EQ(SrecCatBytes(folder + "out.mot", c.start, c.end), TargetBytes(c.start, c.end));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, KvzReadRanges,
    testing::Values(RangeCase{"Block", {"--blocks", "1"}, 0x0E000, 0x0EFFF},
                    RangeCase{
                        "OddTypedRange", {"--start", "c0a3", "--end", "D10D"}, 0x0C0A3, 0x0D10D},
                    RangeCase{"WholeDataFlash", {"--blocks", "data"}, 0x02400, 0x02BFF}),
    [](const auto& param) { return std::string(param.param.name); });

// Block 0, and a range with an odd start (F005, not on a page's first byte):
// the changed byte is found and named at its own address, also the first ones.
TEST_F(KvzReadTest, CompareFindsASingleChangedByte) {
    struct Case {
        std::vector<std::string> range;
        uint32_t start, end, changed;
    };
    const Case cases[] = {
        {{"--blocks", "0"}, 0x0F000, 0x0FFFF, 0x0F7A1},
        {{"--start", "F005", "--end", "F0FF"}, 0x0F005, 0x0F0FF, 0x0F005},
        {{"--start", "F005", "--end", "F0FF"}, 0x0F005, 0x0F0FF, 0x0F00F},
    };
    for (const auto& c : cases) {
        auto args = c.range;
        args.insert(args.end(), {"--compare", Mot("same.mot", c.start, c.end)});
        const KvzRun same = Read(args);
        EXPECT_EQ(same.exit, 0) << same.err;
        EXPECT_NE(same.out.find("equal"), std::string::npos) << same.out;

        args.back() = Mot("changed.mot", c.start, c.end, c.changed);
        const KvzRun changed = Read(args);
        EXPECT_EQ(changed.exit, 7) << changed.err;
        EXPECT_NE(changed.out.find("differs: 1 byte"), std::string::npos) << changed.out;
        char line[64];
        std::snprintf(line, sizeof line, "  %05X  target %02X  file %02X\n", c.changed,
                      TargetByte(c.changed), TargetByte(c.changed) ^ 0x10);
        EXPECT_NE(changed.out.find(line), std::string::npos) << changed.out;
    }
}

TEST_F(KvzReadTest, CompareTakesBytesTheFileDoesNotGiveAsErased) {
    // The file gives only the first half of the block: the rest of the target
    // is not blank, so the target differs from what the file would program.
    const KvzRun run = Read({"--blocks", "0", "--compare", Mot("half.mot", 0x0F000, 0x0F7FF)});
    EXPECT_EQ(run.exit, 7) << run.err;
    EXPECT_NE(run.out.find("  0F800  target"), std::string::npos) << run.out;
}

struct OutsideCase {
    const char* name;
    uint32_t fileStart, fileEnd;  // what the compare file gives
    bool blankTarget;
    const char* outside;  // the line naming the data outside 0F000-0F0FF
};

class KvzReadOutside : public KvzReadTest, public testing::WithParamInterface<OutsideCase> {};

// Data of the compare file outside the range were not read: they are named and
// the compare does not pass, also where every byte read matches.
TEST_P(KvzReadOutside, DataOfTheFileOutsideTheRangeFailTheCompare) {
    const OutsideCase& c = GetParam();
    if (c.blankTarget) {
        std::ofstream(station.PathOf(1, "target"), std::ios::binary)
            << std::string(0x10000, '\xFF');
    }
    const std::string file = Mot("wide.mot", c.fileStart, c.fileEnd);
    const KvzRun run = Read({"--start", "F000", "--end", "F0FF", "--compare", file});
    EXPECT_EQ(run.exit, 7) << run.err;
    EXPECT_NE(run.out.find("outside the range: " + file + c.outside), std::string::npos) << run.out;
    EXPECT_EQ(("\n" + run.out).find("\nequal:"), std::string::npos) << run.out;

    const KvzRun json = testing_support::Kvz(
        {folder, folder, &clock}, "read",
        {"--programmer", "1", "--start", "F000", "--end", "F0FF", "--compare", file}, true);
    EXPECT_EQ(json.exit, 7) << json.err;
    EXPECT_NE(json.out.find("\"equal\": false, \"outside_range\": "), std::string::npos)
        << json.out;
}

INSTANTIATE_TEST_SUITE_P(
    Outside, KvzReadOutside,
    testing::Values(
        OutsideCase{"Above", 0x0F000, 0x0F2FF, false,
                    " gives 512 bytes outside 0F000-0F0FF, the first at 0F100; they were not read"},
        OutsideCase{"Below", 0x0EFF8, 0x0F0FF, false,
                    " gives 8 bytes outside 0F000-0F0FF, the first at 0EFF8; they were not read"},
        OutsideCase{"OneByteAbove", 0x0F000, 0x0F100, false,
                    " gives 1 byte outside 0F000-0F0FF, the first at 0F100; they were not read"},
        // Nothing of the file in the range of a blank target: every byte read is
        // what the file gives there (nothing, taken as erased).
        OutsideCase{"BlankTargetFileElsewhere", 0x0C000, 0x0C0FF, true,
                    " gives 256 bytes outside 0F000-0F0FF, the first at 0C000; they were not "
                    "read"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KvzReadTest, ReadThatNeverGetsReadyFailsAndWritesNothing) {
    SetFaults("read-hangs");
    const KvzRun run = Read({"--blocks", "0", "-o", folder + "out.mot"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("ERROR: Time out error!"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("stopped after 0 of 16 pages"), std::string::npos) << run.err;
    EXPECT_FALSE(std::ifstream(folder + "out.mot").good());
}

TEST_F(KvzReadTest, PageWithAWrongCrcIsReadAgain) {
    SetFaults("read-crc-once");
    const KvzRun run = Read({"--blocks", "0", "-o", folder + "out.mot"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("ERROR: CRC code check error!"), std::string::npos) << run.err;
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat is not installed";
    EXPECT_EQ(SrecCatBytes(folder + "out.mot", 0x0F000, 0x0FFFF), TargetBytes(0x0F000, 0x0FFFF));
}

// A page is read again after a wrong CRC up to three times: three wrong CRCs in
// a row still give the file, a fourth ends the read with nothing written.
TEST_F(KvzReadTest, APageIsReadAtMostFourTimes) {
    for (const int errors : {3, 4}) {
        auto config = station.LoadOne(1);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(
            sim::Station::Apply(*config, "read_crc_errors=" + std::to_string(errors))));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
        const std::string out = folder + "out" + std::to_string(errors) + ".mot";
        const KvzRun run = Read({"--blocks", "0", "-o", out});
        EXPECT_EQ(run.exit, errors == 3 ? 0 : 1) << errors << run.err;
        EXPECT_NE(run.err.find("ERROR: CRC code check error!"), std::string::npos) << run.err;
        EXPECT_EQ(std::ifstream(out).good(), errors == 3) << errors;
    }
}

TEST_F(KvzReadTest, ExistingFileIsReplacedOnlyWhenConfirmed) {
    std::ofstream(folder + "out.mot") << "old";
    const KvzRun refused = Read({"--blocks", "0", "-o", folder + "out.mot"});
    EXPECT_EQ(refused.exit, 4);
    EXPECT_EQ(ReadFile(folder + "out.mot"), "old");
    const KvzRun confirmed = Read({"--blocks", "0", "-o", folder + "out.mot"}, true);
    EXPECT_EQ(confirmed.exit, 0) << confirmed.err;
    EXPECT_EQ(ReadFile(folder + "out.mot").substr(0, 16), "S00600004B565AFE");
}

// Confirmed or not, a link, a FIFO, a folder or a device at -o is refused
// before the read, saying what it is, and left as it was.
TEST_F(KvzReadTest, OutputThatIsNotARegularFileIsRefusedBeforeTheRead) {
    const auto odd = testing_support::MakeOddPaths(folder, "out", ".mot");
    ASSERT_GE(odd.size(), 4u);
    for (const auto& o : odd) {
        const std::string before = testing_support::Snapshot(o.path);
        const KvzRun run = Read({"--blocks", "0", "-o", o.path}, true);
        EXPECT_EQ(run.exit, 4) << run.err;
        EXPECT_NE(run.err.find("Can not create file!"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(o.path + ": " + o.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("--yes overwrites"), std::string::npos) << run.err;
        EXPECT_EQ(testing_support::Snapshot(o.path), before) << o.path;
    }
    EXPECT_EQ(ReadFile(folder + "out-victim"), "precious");
}

// A disk that fills up while the file is written: the system's reason, and
// no advice to give --yes that was given.
TEST_F(KvzReadTest, OutputOnAFullDiskSaysWhy) {
    std::ofstream(folder + "out.mot") << "old";
    const KvzRun run = testing_support::WithFileSizeLimit(4096, [&] {
        return Read({"--blocks", "0", "-o", folder + "out.mot"}, true);
    });
    EXPECT_EQ(run.exit, 4) << run.err;
    EXPECT_NE(run.err.find("Can not create file!\n" + folder + "out.mot: File too large"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(folder + "out.mot was not written: File too large"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("--yes overwrites"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(folder + "out.mot"), "old");
}

TEST_F(KvzReadTest, RangeIsCheckedAsTheDialogChecksIt) {
    const KvzRun both = Read({"--blocks", "A,0", "-o", folder + "out.mot"});
    EXPECT_EQ(both.exit, 1);
    EXPECT_NE(both.err.find("WARNING: Can not read data flash area and user flash area at the "
                            "same time."),
              std::string::npos)
        << both.err;
    // Past the end of the data flash (0x2C00).
    const KvzRun outside = Read({"--start", "2B00", "--end", "2C00", "-o", folder + "o.mot"});
    EXPECT_EQ(outside.exit, 1);
    EXPECT_NE(outside.err.find("ERROR: Input address is out of memory map!"), std::string::npos);
    // A type 1 product has 16-bit addresses: five digits are no address of it.
    const KvzRun wide = Read({"--start", "F000", "--end", "10000", "-o", folder + "o.mot"});
    EXPECT_EQ(wide.exit, 2);
    EXPECT_NE(wide.err.find("addresses of OV10D116FP   have at most 4 hexadecimal digits"),
              std::string::npos)
        << wide.err;
    // An end below the start is exchanged only when confirmed.
    EXPECT_EQ(Read({"--start", "F0FF", "--end", "F000", "-o", folder + "o.mot"}).exit, 1);
    EXPECT_EQ(Read({"--start", "F0FF", "--end", "F000", "-o", folder + "o.mot"}, true).exit, 0);
    EXPECT_EQ(Read({"--start", "F0000", "--end", "F00000", "-o", folder + "o.mot"}).exit, 2);
    EXPECT_EQ(Read({"--blocks", "9", "-o", folder + "o.mot"}).exit, 2);
    EXPECT_EQ(Read({"--blocks", "0"}).exit, 2);  // neither -o nor --compare
    EXPECT_FALSE(std::ifstream(folder + "out.mot").good());
}

// --product, --id and --power change the run only, as for kvz program and kvz
// erase: the product's own blocks and memory map, the ID code and power output
// sent to the target, and the settings file as it was.
TEST_F(KvzReadTest, ProductIdAndPowerAreForTheRunOnly) {
    std::ofstream(folder + "MCUType.mcu", std::ios::app)
        << testing_support::ShippedProductLines({"OV10A116SP"});
    const std::string out = folder + "out.mot";
    SetFaults("");
    auto config = station.LoadOne(1);
    ASSERT_TRUE(config) << config.error().Message();
    ASSERT_TRUE(
        testing_support::Succeeded(sim::Station::Apply(*config, "target_id=00112233445566")));
    ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    const std::string idFile = folder + "id.txt";
    std::ofstream(idFile) << "00112233445566\n";
    std::filesystem::permissions(
        idFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;  // on standard error, or standard output when the read passes
    };
    const Case cases[] = {
        {{"--blocks", "1"}, 1, "ID code is not match!"},
        {{"--blocks", "1", "--id", "00112233445566"}, 0, "read 0E000-0EFFF"},
        {{"--blocks", "1", "--id-file", idFile}, 0, "read 0E000-0EFFF"},
        {{"--blocks", "1", "--id", "00112233445566", "--power", "0"}, 1, "Target is not powered!"},
        {{"--blocks", "1", "--id", "00112233445566", "--power", "4"}, 2, "--power takes 0"},
        // The other product has no data flash: no block A, no address 2400.
        {{"--blocks", "A", "--product", "OV10A116SP", "--id", "00112233445566"},
         2,
         "no block A in 2, 1, 0"},
        {{"--start", "2400", "--end", "24FF", "--product", "OV10A116SP", "--id", "00112233445566"},
         1,
         "ERROR: Input address is out of memory map!"},
        {{"--blocks", "2", "--product", "OV10A116SP", "--id", "00112233445566"},
         0,
         "read 0C000-0DFFF"},
        {{"--blocks", "2", "--product", "NOPE"}, 2, "no product \"NOPE\""},
        {{"--blocks", "2", "--product", "Not select"}, 2, "give --product NAME"},
        // The settings file still names the first product, its power and ID code.
        {{"--blocks", "A", "--id", "00112233445566"}, 0, "read 02400-027FF"},
        {{"--blocks", "A"}, 1, "ID code is not match!"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out});
        const KvzRun run = Read(args, true);
        EXPECT_EQ(run.exit, c.exit) << c.args[1] << " " << c.args.back() << "\n" << run.err;
        const std::string& text = c.exit == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// The blocks are those of the dialog's own list, named as kvz erase names them
// ("A", "block b"), and the range runs from the first one's start to the last
// one's end whatever the order of LIST.
TEST_F(KvzReadTest, BlocksAreNamedAsEraseNamesThem) {
    struct Case {
        const char* list;
        const char* range;
    };
    const Case cases[] = {
        {"Block A, block B", "02400-02BFF"}, {"b", "02800-02BFF"},
        {"0 Block 2", "0C000-0FFFF"},        {"BLOCK 1,2", "0C000-0EFFF"},
        {"1,user", "0C000-0FFFF"},
    };
    for (const auto& c : cases) {
        const KvzRun run = Read({"--blocks", c.list, "-o", folder + "out.mot"}, true);
        EXPECT_EQ(run.exit, 0) << c.list << "\n" << run.err;
        EXPECT_EQ(run.out, "read " + std::string(c.range) + " into " + folder + "out.mot\n")
            << c.list;
    }
    const KvzRun block = Read({"--blocks", "Block", "-o", folder + "out.mot"});
    EXPECT_EQ(block.exit, 2);
    EXPECT_NE(block.err.find("no block BLOCK in A, B, 2, 1, 0"), std::string::npos) << block.err;
    // A block the product does not have is refused before the target is tried.
    auto config = station.LoadOne(1);
    ASSERT_TRUE(config) << config.error().Message();
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "target=")));
    ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    const KvzRun unknown = Read({"--blocks", "A,7", "-o", folder + "out.mot"});
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_EQ(unknown.err, "kvz read: no block 7 in A, B, 2, 1, 0\n");
}

// The three on-line commands describe --product, --id and --power alike.
TEST(KvzOnlineHelp, ProgramEraseAndReadDescribeTheRunsSettingsAlike) {
    for (const char* name : {"program", "erase", "read"}) {
        const auto& commands = cli::Commands();
        const auto command = std::find_if(commands.begin(), commands.end(),
                                          [&](const cli::Command& c) { return c.name == name; });
        ASSERT_NE(command, commands.end()) << name;
        EXPECT_NE(command->help.find(cli::kOnlineSettingsHelp), std::string::npos) << name;
        const std::string usage = command->help.substr(0, command->help.find("\n\n"));
        for (const char* option :
             {"[--product NAME]", "[--id HEX | --id-string TEXT]", "[--power 0|3|5]"})
            EXPECT_NE(usage.find(option), std::string::npos) << name << ": " << option;
    }
}

// A read that stops says why from the read's outcome, with the pages it got,
// and writes nothing.
TEST_F(KvzReadTest, AStoppedReadSaysWhyFromItsOutcome) {
    struct Case {
        const char* setting;
        const char* says;
    };
    const Case cases[] = {
        {"read_crc_errors=4",
         "kvz read: the read stopped after 0 of 16 pages (CRC code check error!); nothing was "
         "saved or compared\n"},
        {"faults=read-hangs",
         "kvz read: the read stopped after 0 of 16 pages (Time out error!); nothing was saved or "
         "compared\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        auto config = station.LoadOne(1);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, c.setting)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
        const KvzRun run = Read({"--blocks", "0", "-o", folder + "out.mot"});
        EXPECT_EQ(run.exit, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(std::ifstream(folder + "out.mot").good());
        SetFaults("");
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "read_crc_errors=0")));
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "faults=")));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }
}

// Ctrl-C between two pages ends the read: exit 5, the pages read so far named,
// no file written, and the programmer reset after the last page's 'R'.
TEST_F(KvzReadTest, CtrlCStopsTheReadAndResetsTheProgrammer) {
    using namespace std::chrono_literals;
    KvzRun run;
    std::string trace;
    {
        testing_support::IgnoredInterrupts ignored;
        testing_support::TraceFile traceFile(folder + "trace.txt");
        testing_support::InterruptingClock ctrlC(3, 10ms);
        run =
            testing_support::Kvz({folder, folder, &ctrlC}, "read",
                                 {"--programmer", "1", "--blocks", "2", "-o", folder + "out.mot"});
        trace = traceFile.Text();
    }
    EXPECT_EQ(run.exit, 5) << run.err;
    EXPECT_NE(run.err.find("kvz read: interrupted after 4 pages\n"), std::string::npos) << run.err;
    EXPECT_FALSE(std::ifstream(folder + "out.mot").good());
    const size_t lastRead = trace.rfind("BridgeWrite 52 =>");
    ASSERT_NE(lastRead, std::string::npos) << trace;
    const std::string after = trace.substr(lastRead);
    EXPECT_NE(after.find("BridgeSetFlowControl 0 0 1 0 0 0 => 0\n0 BridgeSetFlowControl 0 0 0 0 0 "
                         "0 => 0"),
              std::string::npos)
        << after;
    EXPECT_EQ(Read({"--blocks", "0", "-o", folder + "out.mot"}).exit, 0);
}

}  // namespace
