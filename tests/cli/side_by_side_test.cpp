// kvz load and kvz program with --programmers: eight simulated programmers at
// once, some of them failing in their own way, each line's result and the
// station afterwards; the checks made before any programmer is written; LIST.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "base/clock.h"
#include "formats/mcu_file.h"
#include "sim/sim_transport.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/test_station.h"

namespace {

using namespace std::chrono_literals;
using testing_support::KvzRun;

class SideBySideTest : public testing::Test {
protected:
    void MakeStation(int count, const std::string& target) {
        ASSERT_TRUE(testing_support::Succeeded(station.Create(count, target)));
        testing_support::WriteMcuFile(folder, {"OV10A116SP", "OV10D116FP"});
        testing_support::WriteSettings(folder, testing_support::SettingsText());
    }
    KvzRun Run(const std::string& command, std::vector<std::string> args, bool json = false,
               bool yes = false) {
        return testing_support::Kvz({folder, folder, &clock}, command, std::move(args), json, yes);
    }
    // An S-record file of whole pages, byte i of page p being p * 7 + i.
    std::string Mot(const std::string& name, const std::vector<uint32_t>& pages) {
        return testing_support::WritePagesMot(folder + name, pages);
    }
    static std::vector<uint32_t> Pages(uint32_t first, uint32_t count) {
        std::vector<uint32_t> pages;
        for (uint32_t p = first; p < first + count; ++p) pages.push_back(p);
        return pages;
    }
    void Set(int number, const std::string& assignment) {
        auto config = station.LoadOne(number);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, assignment)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }
    std::string Store(int number) {
        std::string store;
        store = sim::ReadWholeFile(station.PathOf(number, "store")).value_or("");
        return store;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    sim::Station station{folder};
    base::VirtualClock clock;
};

// Eight programmers, three failing each in its own way mid-run: every line says
// which, the others load whole (E.P.V then puts exactly their stores on their
// targets), and the run fails naming the three with their reasons.
TEST_F(SideBySideTest, LoadIntoEightWithMixedFaults) {
    MakeStation(8, "OV10A116SP");
    Set(3, "faults=unplug");
    Set(3, "unplug_after=4000");  // pulled out after a few pages
    Set(5, "faults=store-write");
    Set(7, "faults=load-refused");
    const std::string file = Mot("app.mot", Pages(0xC0, 24));

    const KvzRun run =
        Run("load", {file, "--programmers", "all", "--product", "OV10A116SP", "--power", "5"});
    EXPECT_EQ(run.exit, 1) << run.err;
    for (int line = 1; line <= 8; ++line) {
        char head[32];
        std::snprintf(head, sizeof head, "%02d  VB%06d", line, line);
        const size_t at = run.out.find(head);
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string text = run.out.substr(at, run.out.find('\n', at) - at);
        const bool bad = line == 3 || line == 5 || line == 7;
        EXPECT_TRUE(Has(text, bad ? "  FAILED" : "  loaded")) << text;
        char progress[32];
        std::snprintf(progress, sizeof progress, "[%02d] kvz: 0%% (0/24 pages)", line);
        EXPECT_TRUE(Has(run.err, progress)) << run.err;
        if (!bad) {
            std::snprintf(progress, sizeof progress, "[%02d] kvz: 100%% (24/24 pages)", line);
            EXPECT_TRUE(Has(run.err, progress)) << run.err;
        }
    }
    EXPECT_TRUE(Has(run.err, "kvz load: programmer 03 (VB000003) failed: ")) << run.err;
    EXPECT_TRUE(Has(run.err, "kvz load: programmer 05 (VB000005) failed: ")) << run.err;
    EXPECT_TRUE(Has(run.err, "kvz load: programmer 07 (VB000007) failed: ")) << run.err;
    EXPECT_FALSE(Has(run.err, "programmer 01 (VB000001) failed")) << run.err;

    // What each store holds, shown on the targets by E.P.V of every one still
    // plugged in: the five that loaded put the file there, the refused loads not.
    Set(5, "faults=");
    Set(7, "faults=");
    // By serial number: with one programmer gone the lines after it move up.
    const KvzRun epv = Run(
        "epv", {"--programmers", "VB000001,VB000002,VB000004,VB000005,VB000006,VB000007,VB000008"});
    EXPECT_EQ(epv.exit, 1) << epv.out << epv.err;
    const KvzRun check = Run("sim", {"check", folder, file});
    for (int line = 1; line <= 8; ++line) {
        const bool bad = line == 3 || line == 5 || line == 7;
        EXPECT_TRUE(Has(check.out, "programmer " + std::to_string(line) + " (VB00000" +
                                       std::to_string(line) +
                                       (bad ? "): the target differs" : "): the target holds")))
            << line << "\n"
            << check.out;
    }
}

// Eight targets: none on socket 2, programmer 4 pulled out half way, the chip on
// socket 6 lacks the data flash the file holds (its first page refused), the rest
// fine. Every line right, the targets as sim check finds them, --json an array.
TEST_F(SideBySideTest, ProgramEightTargetsWithMixedFaults) {
    MakeStation(8, "OV10D116FP");
    Set(2, "target=");
    Set(4, "faults=unplug");
    Set(4, "unplug_after=1500");
    Set(6, "target=OV10A116SP");
    std::vector<uint32_t> pages = Pages(0xC0, 8);
    pages.insert(pages.begin(), 0x24);
    const std::string file = Mot("app.mot", pages);

    const KvzRun run = Run("program", {file, "--programmers", "1,2,3,4,5,6,7,8"}, true);
    EXPECT_EQ(run.exit, 1) << run.err;
    ASSERT_EQ(run.out.substr(0, 2), "[\n") << run.out;
    ASSERT_EQ(run.out.substr(run.out.size() - 3), "\n]\n") << run.out;
    for (int line = 1; line <= 8; ++line) {
        char head[48];
        std::snprintf(head, sizeof head, "{\"sn\": \"%02d\", \"usb_serial\": \"VB%06d\"", line,
                      line);
        const size_t at = run.out.find(head);
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string object = run.out.substr(at, run.out.find('}', at) - at);
        const bool bad = line == 2 || line == 4 || line == 6;
        EXPECT_TRUE(Has(object, bad ? "\"programmed\": false"
                                    : "\"programmed\": true, "
                                      "\"pages\": 9"))
            << object;
        EXPECT_TRUE(Has(object, bad ? "\"exit\": 1" : "\"exit\": 0")) << object;
    }
    EXPECT_TRUE(Has(run.err, "[02] ERROR: No target is connected!")) << run.err;
    EXPECT_TRUE(Has(run.err,
                    "kvz program: programmer 02 (VB000002) failed: No target is "
                    "connected!"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "kvz program: programmer 04 (VB000004) failed: ")) << run.err;
    EXPECT_TRUE(Has(run.err, "kvz program: programmer 06 (VB000006) failed: ")) << run.err;

    // Each success has its entry in the history log, none lost to another's.
    std::ifstream log(folder + "Orva Family Brisko History.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    for (int line = 1; line <= 8; ++line) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "No.%02d | OV10D116FP   | app", line);
        const bool bad = line == 2 || line == 4 || line == 6;
        EXPECT_EQ(Has(text, entry), !bad) << entry << "\n" << text;
    }

    const KvzRun check = Run("sim", {"check", folder, file});
    for (int line = 1; line <= 8; ++line) {
        const bool bad = line == 2 || line == 4 || line == 6;
        EXPECT_TRUE(Has(check.out, "programmer " + std::to_string(line) + " (VB00000" +
                                       std::to_string(line) +
                                       (bad ? "): the target differs" : "): the target holds")))
            << line << "\n"
            << check.out;
    }
}

// Side by side: eight loads take the (virtual) time of one, not eight times it.
TEST_F(SideBySideTest, EightLoadsTakeTheTimeOfOne) {
    MakeStation(8, "OV10A116SP");
    const std::string file = Mot("app.mot", Pages(0xC0, 32));
    auto start = clock.Now();
    ASSERT_EQ(Run("load", {file, "--programmer", "1", "--product", "OV10A116SP"}).exit, 0);
    const auto one = clock.Now() - start;
    start = clock.Now();
    const KvzRun run =
        Run("load", {file, "--programmers", "all", "--product", "OV10A116SP"}, false, true);
    ASSERT_EQ(run.exit, 0) << run.err;
    const auto eight = clock.Now() - start;
    EXPECT_GE(one, 16 * 10ms);  // two pages a 10 ms tick
    EXPECT_LT(eight, one * 3 / 2) << eight.count() << " us against " << one.count();
}

// What a terminal shows after `text`: carriage return, line feed, and the
// cursor moves and erasures a progress board uses (up, down, to the line's end,
// to the screen's end). Anything else unknown fails the test.
std::vector<std::string> Screen(const std::string& text) {
    std::vector<std::string> lines(1);
    size_t row = 0, column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == lines.size()) lines.emplace_back();
            column = 0;
        } else if (c == '\x1b') {
            size_t end = i + 2;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            const size_t n = end > i + 2 ? std::stoul(text.substr(i + 2, end - i - 2)) : 1;
            const char what = end < text.size() ? text[end] : '?';
            if (what == 'A') {
                EXPECT_LE(n, row) << "cursor moved above the screen at byte " << i;
                row -= std::min(n, row);
            } else if (what == 'B') {
                row += n;
                while (lines.size() <= row) lines.emplace_back();
            } else if (what == 'K') {
                lines[row].resize(std::min(column, lines[row].size()));
            } else if (what == 'J') {
                lines[row].resize(std::min(column, lines[row].size()));
                lines.resize(row + 1);
            } else {
                ADD_FAILURE() << "escape " << what << " at byte " << i;
            }
            i = end;
        } else {
            if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
            lines[row][column++] = c;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// On a terminal, a parallel run shows one row per programmer redrawn in place,
// the messages above them, and a closing count; off a terminal the rows are
// lines of their own, as before.
TEST_F(SideBySideTest, OnATerminalEachProgrammerHasOneRow) {
    MakeStation(3, "OV10A116SP");
    Set(2, "faults=store-write");
    const std::string file = Mot("app.mot", Pages(0xC0, 24));
    for (const std::string command : {"load", "program"}) {
        testing_support::KvzWhere where{folder, folder, &clock};
        where.terminal = true;
        std::vector<std::string> args{file, "--programmers", "all", "--product", "OV10A116SP"};
        if (command == "program") Set(2, "target=");  // its store-write fault is a load's
        const KvzRun run = testing_support::Kvz(where, command, args, false, true);
        EXPECT_EQ(run.exit, 1) << run.err;
        EXPECT_EQ(run.err.find("% ("), std::string::npos) << run.err;  // no tenths' lines
        const std::vector<std::string> screen = Screen(run.err);
        std::string shown;
        for (const auto& line : screen) shown += line + "\n";
        int rows1 = 0, rows3 = 0;
        for (const auto& line : screen) {
            rows1 += line.rfind("[01] [", 0) == 0 ? 1 : 0;
            rows3 += line.rfind("[03] [", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(rows1, 1) << shown;
        EXPECT_EQ(rows3, 1) << shown;
        EXPECT_TRUE(Has(shown, "[01] [####################] 24/24 pages")) << shown;
        EXPECT_TRUE(Has(shown, "[03] [####################] 24/24 pages")) << shown;
        const std::string done = command == "load" ? "loaded" : "programmed";
        ASSERT_FALSE(screen.empty());
        EXPECT_EQ(screen.back().rfind("kvz " + command + ": 2 of 3 " + done + " in ", 0), 0u)
            << shown;
        // The failed programmer's reason is on the screen, above the rows.
        size_t reason = screen.size(), row1 = screen.size();
        for (size_t i = 0; i < screen.size(); ++i) {
            const bool message = screen[i].rfind("[02] ", 0) == 0 && screen[i].size() > 5 &&
                                 screen[i].rfind("[02] [", 0) != 0;
            if (message && reason == screen.size()) reason = i;
            if (screen[i].rfind("[01] [", 0) == 0) row1 = i;
        }
        EXPECT_LT(reason, row1) << shown;
    }

    const KvzRun plain =
        Run("load", {file, "--programmers", "all", "--product", "OV10A116SP"}, false, true);
    EXPECT_TRUE(Has(plain.err, "[01] kvz: 50% (12/24 pages)")) << plain.err;
    EXPECT_EQ(plain.err.find('\x1b'), std::string::npos);
    EXPECT_FALSE(Has(plain.err, " of 3 loaded in ")) << plain.err;
}

// Everything that can be checked is checked before any programmer is written: a
// programmer missing, silent or named twice, a file outside one product, leave
// every store as it was.
TEST_F(SideBySideTest, ChecksComeBeforeAnyProgrammerIsWritten) {
    MakeStation(3, "OV10A116SP");
    const std::string file = Mot("app.mot", Pages(0xC0, 4));
    const std::string before = Store(1) + Store(2) + Store(3);
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string says;
    };
    const std::string product = "OV10A116SP";
    const std::vector<Case> cases = {
        {{file, "--programmers", "1,2,01", "--product", product},
         2,
         "kvz load: programmer 01 is named twice in --programmers 1,2,01"},
        {{file, "--programmers", "2,VB000002", "--product", product},
         2,
         "kvz load: programmer VB000002 is programmer 2 again"},
        {{file, "--programmers", "1,4", "--product", product}, 3, "kvz load: no programmer 4"},
        {{file, "--programmers", "1,", "--product", product}, 2, "holds an empty name"},
        {{file, "--programmer", "1", "--programmers", "2"}, 2, "usage: kvz load"},
        // The data flash of OV10D116FP is not in OV10A116SP's map.
        {{Mot("df.mot", {0x24}), "--programmers", "all", "--product", product},
         4,
         "nothing was loaded into any programmer"},
    };
    for (const auto& c : cases) {
        const KvzRun run = Run("load", c.args);
        EXPECT_EQ(run.exit, c.exit) << c.args[2] << "\n" << run.err;
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    }
    Set(3, "faults=silent");
    const KvzRun silent = Run("load", {file, "--programmers", "all", "--product", product});
    EXPECT_EQ(silent.exit, 3) << silent.err;
    EXPECT_TRUE(Has(silent.err, "[03] kvz load: programmer 3 (VB000003)")) << silent.err;
    EXPECT_EQ(Store(1) + Store(2) + Store(3), before);

    for (const char* command : {"program", "epv"}) {
        std::vector<std::string> args = {"--programmers", "2,02"};
        if (std::string(command) == "program") args.insert(args.begin(), file);
        const KvzRun twice = Run(command, args);
        EXPECT_EQ(twice.exit, 2) << command << twice.err;
        EXPECT_TRUE(Has(twice.err, "programmer 02 is named twice in --programmers 2,02"))
            << twice.err;
    }
    const KvzRun epvTwice = Run("epv", {"--programmers", "VB000001,1"});
    EXPECT_EQ(epvTwice.exit, 2) << epvTwice.err;
    EXPECT_TRUE(Has(epvTwice.err, "programmer 1 is programmer 1 again")) << epvTwice.err;
}

// MCUType.mcu is read once by a command, whatever the number of programmers it
// serves: the check of --product before any programmer is opened, each slot's
// settings and each virtual target's memory all ask the command's one catalog.
TEST_F(SideBySideTest, ProductFileReadOncePerCommand) {
    MakeStation(4, "OV10A116SP");
    const std::string file = Mot("app.mot", Pages(0xC0, 4));
    const std::string product = "OV10A116SP";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"load", {file, "--programmers", "all", "--product", product, "--power", "5"}},
        {"load", {file, "--programmers", "all"}},
        {"load", {file, "--programmer", "2", "--product", product}},
        {"program", {file, "--programmers", "all", "--product", product, "--power", "5"}},
        {"program", {file, "--programmer", "3", "--product", product, "--power", "5"}},
        {"erase", {"--programmer", "1", "--blocks", "2,0", "--product", product, "--power", "5"}},
    };
    for (const auto& [command, args] : cases) {
        std::string line = command;
        for (const auto& arg : args) line += " " + arg;
        const uint64_t before = formats::ProductFileOpens();
        const KvzRun run = Run(command, args, false, true);
        EXPECT_EQ(run.exit, 0) << line << "\n" << run.err;
        EXPECT_EQ(formats::ProductFileOpens() - before, 1u) << line;
    }
}

TEST_F(SideBySideTest, AllWithNoProgrammerAttached) {
    MakeStation(2, "OV10D116FP");
    Set(1, "plugged=0");
    Set(2, "plugged=0");
    const std::string file = Mot("app.mot", Pages(0xC0, 2));
    for (const char* command : {"load", "program"}) {
        const KvzRun run = Run(command, {file, "--programmers", "all"});
        EXPECT_EQ(run.exit, 3) << command;
        EXPECT_TRUE(Has(run.err, std::string("kvz ") + command + ": no programmer is attached"))
            << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

}  // namespace
