#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/clock.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::KvzRun;

KvzRun Kvz(const std::string& station, std::vector<std::string> args, bool json = false) {
    const std::string name = args.front();
    args.erase(args.begin());
    return testing_support::Kvz({station, station, nullptr}, name, std::move(args), json);
}

std::string MakeStation(const testing_support::TempFolder& temp, int n) {
    const std::string folder = temp.path() + "station";
    const KvzRun made = Kvz("", {"sim", "create", folder, "-n", std::to_string(n)});
    EXPECT_EQ(made.exit, 0) << made.err;
    return folder;
}

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(KvzList, ListsEveryProgrammer) {
    for (int n : {1, 3, 8}) {
        testing_support::TempFolder temp;
        const KvzRun run = Kvz(MakeStation(temp, n), {"list"});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(Lines(run.out), n + 1) << run.out;  // a header, then a line each
        EXPECT_NE(run.out.find("01  VB000001               ??????"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(n == 1 ? "Only 1 programmer is detected"
                                      : std::to_string(n) + " programmers are detected"),
                  std::string::npos);
    }
}

TEST(KvzList, NoProgrammerIsAFailure) {
    testing_support::TempFolder temp;
    const KvzRun run = Kvz(MakeStation(temp, 0), {"list"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("No programmer is detected"), std::string::npos);
}

TEST(KvzList, NineDevicesAreRefused) {
    testing_support::TempFolder temp;
    const KvzRun run = Kvz(MakeStation(temp, 9), {"list"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("ERROR: More programmers are detected."), std::string::npos);
}

// A number names a position in the device order, whichever programmers answer:
// one that could not be opened keeps its number and says why.
TEST(KvzList, APositionThatCanNotBeOpenedIsShownWithItsReason) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 3);
    ASSERT_EQ(Kvz("", {"sim", "set", station, "2", "faults=reset-fail"}).exit, 0);
    const KvzRun run = Kvz(station, {"list"}, true);
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.err.find("ERROR: Can not reset the programmer!"), std::string::npos);
    EXPECT_NE(run.out.find("{\"sn\": \"2\", \"usb_serial\": \"VB000002\", \"opened\": false, "
                           "\"reason\": \"does not come out of reset\"}"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"sn\": \"3\", \"usb_serial\": \"VB000003\", \"opened\": true"),
              std::string::npos)
        << run.out;

    ASSERT_EQ(Kvz("", {"sim", "set", station, "2", "faults=in-use"}).exit, 0);
    const KvzRun text = Kvz(station, {"list"});
    EXPECT_EQ(text.exit, 0);
    EXPECT_NE(text.out.find("02  VB000002         not opened: can not be opened"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("03  VB000003"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("2 programmers are detected"), std::string::npos) << text.err;
}

// Scripts read what each programmer holds from --json: the file's size and page
// count as numbers, null when it holds no file.
TEST(KvzList, JsonGivesTheSizeAndPageCountOfTheFile) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 2);
    std::vector<uint16_t> pages;
    for (uint16_t page = 0x100; page < 0x100 + 258; ++page) pages.push_back(page);
    sim::Store store = testing_support::LoadedStore(pages);
    store.record.SetFileSize(0x12345678);
    testing_support::PutStore(sim::Station(station), 1, store);
    const KvzRun run = Kvz(station, {"list"}, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("\"usb_serial\": \"VB000001\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"file_size\": 305419896, \"page_count\": 258}"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"file_size\": null, \"page_count\": null}"), std::string::npos)
        << run.out;
}

TEST(KvzSim, SetRefusesUnknownProgrammerAndKeys) {
    testing_support::TempFolder temp;
    const std::string station = MakeStation(temp, 2);
    EXPECT_EQ(Kvz("", {"sim", "set", station, "7", "plugged=0"}).exit, 3);
    EXPECT_EQ(Kvz("", {"sim", "set", station, "1", "voltage=12"}).exit, 2);
    EXPECT_EQ(Kvz("", {"sim", "set", station, "VB000002", "plugged=0"}).exit, 0);
    const KvzRun shown = Kvz("", {"sim", "show", station}, true);
    EXPECT_NE(shown.out.find("\"serial\": \"VB000002\", \"plugged\": false"), std::string::npos)
        << shown.out;
    EXPECT_EQ(Kvz("", {"sim", "create", station, "-n", "1"}).exit, 1);  // already a station
}

}  // namespace
