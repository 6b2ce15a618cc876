/*
 * Runs kvz's list and sim commands on simulated stations in temporary folders and checks the exit
 * code, the output and the error text. The folder carries the state from run to run: sim create
 * fills it, sim set or a direct write to a programmer's files changes it, and a later list or show
 * has to report the change. Tables and JSON are expected on the output, messages for the operator
 * on the error stream.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/test_station.h"

namespace {

using testing_support::KvzRun;

// The first argument is the command's name, so args must not be empty. The station folder serves
// for the runner's first two settings; sim commands get an empty one, as their folder is among the
// arguments.
KvzRun Kvz(const std::string& station, std::vector<std::string> args, bool json = false) {
    // A copy, not a reference: the erase below moves the other arguments down over the first.
    const std::string name = args.front();
    args.erase(args.begin());
    return testing_support::Kvz({station, station, nullptr}, name, std::move(args), json);
}

// The path is joined without a separator, which temp.path() has to bring. A failed create is only
// recorded, since the ASSERT macros can not be used in a function that returns a value.
std::string MakeStation(const testing_support::TempFolder& temp, int n) {
    const std::string folder = temp.path() + "station";
    const KvzRun made = Kvz("", {"sim", "create", folder, "-n", std::to_string(n)});
    EXPECT_EQ(made.exit, 0) << made.err;
    return folder;
}

// Counts line ends, so text after the last one is not counted and an empty text gives 0.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(KvzList, ListsEveryProgrammer) {
    // One programmer takes the singular message, and eight is the largest number listed here; nine
    // are refused further down.
    for (int n : {1, 3, 8}) {
        testing_support::TempFolder temp;
        const KvzRun run = Kvz(MakeStation(temp, n), {"list"});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(Lines(run.out), n + 1) << run.out;  // a header, then a line each
        EXPECT_NE(run.out.find("01  1-1.1        VB000001               ??????"), std::string::npos)
            << run.out;
        EXPECT_NE(run.err.find(n == 1 ? "Only 1 programmer is detected"
                                      : std::to_string(n) + " programmers are detected"),
                  std::string::npos);
    }
}

TEST(KvzList, NoProgrammerIsAFailure) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 0);
    const KvzRun run = Kvz(station, {"list"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("No programmer is detected"), std::string::npos);
    // A script still gets a list, empty, and the same exit code.
    const KvzRun json = Kvz(station, {"list"}, true);
    EXPECT_EQ(json.exit, 1);
    EXPECT_EQ(json.out, "[]\n");
    EXPECT_NE(json.err.find("No programmer is detected"), std::string::npos);
}

TEST(KvzList, NineDevicesAreRefused) {
    testing_support::TempFolder temp;
    const KvzRun run = Kvz(MakeStation(temp, 9), {"list"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("ERROR: More programmers are detected."), std::string::npos);
}

// A number names a line, whichever programmers answer: one that could not be
// opened keeps its number and says why.
TEST(KvzList, APositionThatCanNotBeOpenedIsShownWithItsReason) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 3);
    // Only programmer 2 fails, so the list still ends with 0, and programmer 3 must stay "3"
    // instead of moving up.
    ASSERT_EQ(Kvz("", {"sim", "set", station, "2", "faults=reset-fail"}).exit, 0);
    const KvzRun run = Kvz(station, {"list"}, true);
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.err.find("ERROR: Can not reset the programmer!"), std::string::npos);
    EXPECT_NE(run.out.find("{\"sn\": \"2\", \"usb_serial\": \"VB000002\", \"opened\": false, "
                           "\"reason\": \"does not come out of reset\", \"port_path\": \"1-1.2\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"sn\": \"3\", \"usb_serial\": \"VB000003\", \"opened\": true"),
              std::string::npos)
        << run.out;

    // Another fault on the same programmer, read as text this time: the reason follows the serial
    // number on row 2.
    ASSERT_EQ(Kvz("", {"sim", "set", station, "2", "faults=in-use"}).exit, 0);
    const KvzRun text = Kvz(station, {"list"});
    EXPECT_EQ(text.exit, 0);
    EXPECT_NE(text.out.find("02  1-1.2        VB000002         not opened: can not be opened"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("03  1-1.3        VB000003"), std::string::npos) << text.out;
    // The message counts the programmers that opened, 3 - 1 = 2, although row 2 is listed too.
    EXPECT_NE(text.err.find("2 programmers are detected"), std::string::npos) << text.err;
}

// Scripts read what each programmer holds from --json: the file's size and page
// count as numbers, null when it holds no file.
TEST(KvzList, JsonGivesTheSizeAndPageCountOfTheFile) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 2);
    std::vector<uint16_t> pages;
    // 258 pages, 0x100 to 0x201: a count cut to one byte would come out as 2.
    for (uint16_t page = 0x100; page < 0x100 + 258; ++page) pages.push_back(page);
    sim::Store store = testing_support::LoadedStore(pages);
    // Four different bytes, so that a swapped or shortened number would show: 0x12345678 is
    // 305419896.
    store.record.SetFileSize(0x12345678);
    testing_support::PutStore(sim::Station(station), 1, store);
    const KvzRun run = Kvz(station, {"list"}, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("\"usb_serial\": \"VB000001\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"file_size\": 305419896, \"page_count\": 258,"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"file_size\": null, \"page_count\": null,"), std::string::npos)
        << run.out;
}

// Names in the record pass as UTF-8, without their padding blanks; a byte that
// is not part of a UTF-8 character (a name cut by an older console) becomes the
// character of its value, so the output stays valid UTF-8.
TEST(KvzList, JsonNamesAreValidUtf8WithoutPadding) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 3);
    // The second name ends with the first two of the three bytes of U+6D4B, E6 B5 8B, as a cut
    // inside the character leaves it; they have to come out as U+00E6 and U+00B5. The third holds
    // an escape sequence and a bell.
    const std::pair<int, std::string> names[] = {
        {1, "\u6d4b\u8bd5.mot"}, {2, "ab\xE6\xB5"}, {3, "a\x1B[2Jb\x07"}};
    for (const auto& [number, name] : names) {
        sim::Store store = testing_support::LoadedStore({0x100});
        std::string field = name;
        // Fills the 16-byte field to its end, so nothing that LoadedStore() may have put there is
        // left: the 4 bytes of the second name get 12 blanks.
        field.resize(16, ' ');
        std::copy(field.begin(), field.end(),
                  store.record.bytes.begin() + plink::InfoRecord::kFileName);
        testing_support::PutStore(sim::Station(station), number, store);
    }
    const KvzRun run = Kvz(station, {"list"}, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("\"file_name\": \"\u6d4b\u8bd5.mot\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"file_name\": \"ab\u00e6\u00b5\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"file_name\": \"a\\u001b[2Jb\\u0007\""), std::string::npos) << run.out;
    // On a terminal no control byte of a record passes.
    const KvzRun text = Kvz(station, {"list"});
    // JSON keeps the control bytes as escapes; the text form puts a question mark for each and
    // leaves the rest, so ESC [2J can not clear the screen.
    EXPECT_EQ(text.out.find_first_of("\x1B\x07"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("a?[2Jb?"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\u6d4b\u8bd5.mot"), std::string::npos) << text.out;
}

TEST(KvzSim, SetRefusesUnknownProgrammerAndKeys) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 2);
    // The exit code tells the refusals apart: 3 for a programmer that is not there, 2 for an
    // unknown key. A serial number names a programmer as well as its number does.
    EXPECT_EQ(Kvz("", {"sim", "set", station, "7", "plugged=0"}).exit, 3);
    EXPECT_EQ(Kvz("", {"sim", "set", station, "1", "voltage=12"}).exit, 2);
    EXPECT_EQ(Kvz("", {"sim", "set", station, "VB000002", "plugged=0"}).exit, 0);
    const KvzRun shown = Kvz("", {"sim", "show", station}, true);
    EXPECT_NE(shown.out.find("\"serial\": \"VB000002\", \"plugged\": false"), std::string::npos)
        << shown.out;
    EXPECT_EQ(Kvz("", {"sim", "create", station, "-n", "1"}).exit, 1);  // already a station
}

}  // namespace

namespace {

// A new station's targets have a supply of their own, so the console's first
// settings ("Do not output") can run them; the "not powered" case is one setting away.
TEST(KvzSim, CreateMakesSelfPoweredTargetsAndShowsTheirPower) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 1);
    const auto made = sim::Station(station).LoadOne(1);
    ASSERT_TRUE(made) << made.error().Message();
    EXPECT_EQ(made->targetPower, 0x50);
    EXPECT_NE(Kvz("", {"sim", "show", station}).out.find("target power: 5 V of its own\n"),
              std::string::npos);
    EXPECT_EQ(Kvz("", {"sim", "set", station, "1", "target_power=0"}).exit, 0);
    EXPECT_NE(Kvz("", {"sim", "show", station}).out.find("target power: none of its own"),
              std::string::npos);
}

TEST(KvzSim, CreateRefusesAFolderOthersControl) {
    testing_support::TempFolder temp;
    const std::string open = temp.path() + "open";
    // The umask limits the rights of a new folder, so a chmod of its own opens it to others.
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    KvzRun run = Kvz("", {"sim", "create", open, "-n", "1"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("others may write in the station folder"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(open + "/01.prog"));
    // Giving a folder to another user takes root's rights, so this half runs only as root.
    if (::geteuid() == 0) {
        const std::string foreign = temp.path() + "foreign";
        std::filesystem::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        run = Kvz("", {"sim", "create", foreign, "-n", "1"});
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("belongs to another user"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(foreign + "/01.prog"));
    }
}

}  // namespace

namespace {

// One unreadable NN.prog does not hide the others; it is named.
TEST(KvzSim, ShowListsTheGoodProgrammersAndNamesTheBadFile) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 3);
    // Replaces the good file; the temporary stream closes at the end of the statement, so the text
    // is on disk before kvz runs.
    std::ofstream(station + "/02.prog") << "serial=VB000002\nplugged=maybe\n";
    const KvzRun run = Kvz("", {"sim", "show", station});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.out.find("programmer 1 (VB000001)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("programmer 3 (VB000003)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("VB000002"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("02.prog, line 2: plugged must be 0 or 1"), std::string::npos)
        << run.err;
    // The others can still be changed.
    EXPECT_EQ(Kvz("", {"sim", "set", station, "3", "plugged=0"}).exit, 0);
}

TEST(KvzSim, SetRefusesATargetOfAnUnknownProduct) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 1);
    testing_support::WriteMcuFile(temp.path(), {"OV10A116SP"});
    // Calls the runner directly because the product file lies in temp.path(), not in the station
    // folder, and Kvz() above passes one folder for both.
    const auto set = [&](const std::string& assignment) {
        return testing_support::Kvz({station, temp.path(), nullptr}, "sim",
                                    {"set", station, "1", assignment});
    };
    EXPECT_EQ(set("target=OV10A116SP").exit, 0);
    const KvzRun unknown = set("target=OV99");
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_NE(unknown.err.find("no product OV99"), std::string::npos) << unknown.err;
    EXPECT_EQ(set("target=").exit, 0);  // no target at all stays possible
    // Read back from the station: the empty assignment has replaced OV10A116SP.
    const auto config = sim::Station(station).LoadOne(1);
    ASSERT_TRUE(config) << config.error().Message();
    EXPECT_EQ(config->target, "");
}

}  // namespace
