// What kvz load and kvz program with --programmers promise before anything is
// sent, whoever refuses: every programmer's product checked wherever it stands
// in the list, no target connected without a product, a page image replaced
// under the run refused; and the exit code the failed ones share, else 1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/side_by_side.h"
#include "formats/page_image.h"
#include "journal/journal.h"
#include "operations/console_state.h"
#include "sim/sim_transport.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/test_station.h"
#include "support/trace_file.h"

namespace {

namespace fs = std::filesystem;
using testing_support::KvzRun;
using testing_support::TraceFile;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class GuardParallelTest : public testing::Test {
protected:
    void MakeStation(int count, const std::string& target) {
        ASSERT_TRUE(testing_support::Succeeded(station.Create(count, target)));
        testing_support::WriteMcuFile(folder, {"OV10A116SP", "OV10D116FP"});
        testing_support::WriteSettings(folder, testing_support::SettingsText());
    }
    KvzRun Run(const std::string& command, std::vector<std::string> args) {
        return testing_support::Kvz({folder, folder, &clock}, command, std::move(args), false,
                                    true);
    }
    std::string Mot(const std::string& name, const std::vector<uint32_t>& pages) {
        return testing_support::WritePagesMot(folder + name, pages);
    }
    void Set(int number, const std::string& assignment) {
        auto config = station.LoadOne(number);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, assignment)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }
    // Every programmer's store and target, as the station keeps them.
    std::string Written(int count) {
        std::string all;
        for (int n = 1; n <= count; ++n) {
            all += sim::ReadWholeFile(station.PathOf(n, "store")).value_or("") + "|" +
                   testing_support::TargetFile(station, n) + "|";
        }
        return all;
    }
    static bool EndsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    static std::string Prefix(int line) { return "[0" + std::to_string(line) + "] "; }
    // No settings stored ('D', 'B'), no target connected ('C') or programmed ('P');
    // the programmers were opened all the same.
    static void ExpectNothingSent(const TraceFile& trace) {
        EXPECT_TRUE(Has(trace.Text(), "BridgeOpen")) << "no trace";
        for (const char* command : {"44", "42", "43", "50"})
            EXPECT_EQ(trace.Writes(command), 0) << command << "\n" << trace.Text();
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    std::string tracePath = folder + "trace.txt";
    sim::Station station{folder};
    base::VirtualClock clock;
};

// Programmers that hold different products: a file outside the product of only
// one of them, first, in the middle or last of the list, loads into none.
TEST_F(GuardParallelTest, ALoadOneProgrammersProductRefusesLoadsNone) {
    MakeStation(3, "OV10D116FP");
    const std::string small = Mot("small.mot", {0xC0});
    // Data flash and user ROM: inside OV10D116FP's memory map, not OV10A116SP's.
    const std::string file = Mot("df.mot", {0x24, 0xC0, 0xC1});
    for (int refuser = 1; refuser <= 3; ++refuser) {
        SCOPED_TRACE("OV10A116SP on line " + std::to_string(refuser));
        for (int line = 1; line <= 3; ++line) {
            const KvzRun held =
                Run("load", {small, "--programmer", std::to_string(line), "--product",
                             line == refuser ? "OV10A116SP" : "OV10D116FP", "--power", "3"});
            ASSERT_EQ(held.exit, 0) << held.err;
        }
        const std::string before = Written(3);
        std::remove(tracePath.c_str());
        const TraceFile trace(tracePath);
        const KvzRun run = Run("load", {file, "--programmers", "1,2,3"});
        EXPECT_EQ(run.exit, 4) << run.err;
        for (int line = 1; line <= 3; ++line) {
            EXPECT_EQ(
                Has(run.err, Prefix(line) + "kvz load: Selected file is out of MCU memory map!"),
                line == refuser)
                << run.err;
        }
        EXPECT_TRUE(EndsWith(run.err, "kvz load: nothing was loaded into any programmer\n"))
            << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Written(3), before);
        ExpectNothingSent(trace);
    }
}

// kvz program checks the file against the on-line product for every target, in
// a list of one as in a list of several.
TEST_F(GuardParallelTest, AProgramOutsideTheProductProgramsNoTarget) {
    MakeStation(3, "OV10D116FP");  // chips that would take the data flash
    const std::string file = Mot("df.mot", {0x24, 0xC0});
    const std::string before = Written(3);
    for (const char* list : {"1", "2", "3", "1,2,3"}) {
        SCOPED_TRACE(list);
        std::remove(tracePath.c_str());
        const TraceFile trace(tracePath);
        const KvzRun run = Run(
            "program", {file, "--programmers", list, "--product", "OV10A116SP", "--power", "3"});
        EXPECT_EQ(run.exit, 4) << run.err;
        EXPECT_TRUE(Has(run.err, "kvz program: Selected file is out of MCU memory map!"))
            << run.err;
        EXPECT_TRUE(EndsWith(run.err, "kvz program: no target was programmed\n")) << run.err;
        EXPECT_EQ(run.out, "");
        ExpectNothingSent(trace);
    }
    EXPECT_EQ(Written(3), before);
}

// Without a product (none in the settings, or "Not select" given) no target is
// connected, for a list of one as for several.
TEST_F(GuardParallelTest, ProgramWithNoProductConnectsNoTarget) {
    MakeStation(3, "OV10D116FP");
    const std::string file = Mot("app.mot", {0xC0, 0xC1});
    const std::string before = Written(3);
    const struct {
        const char* list;
        const char* iniProduct;
        std::vector<std::string> more;
    } cases[] = {
        {"2", "Not select", {}},
        {"1,2,3", "Not select", {}},
        {"all", "Not select", {"--power", "3"}},
        {"3,1", "OV10D116FP", {"--product", "Not select"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        testing_support::WriteSettings(folder, testing_support::SettingsText(c.iniProduct));
        std::vector<std::string> args = {file, "--programmers", c.list};
        args.insert(args.end(), c.more.begin(), c.more.end());
        std::remove(tracePath.c_str());
        const TraceFile trace(tracePath);
        const KvzRun run = Run("program", args);
        EXPECT_EQ(run.exit, 4) << run.err;
        EXPECT_TRUE(Has(run.err, "kvz program: no product is selected; give --product NAME"))
            << run.err;
        EXPECT_TRUE(EndsWith(run.err, "kvz program: no target was programmed\n")) << run.err;
        EXPECT_EQ(run.out, "");
        ExpectNothingSent(trace);
    }
    EXPECT_EQ(Written(3), before);
}

// The exit of a parallel run: 0 when all succeeded, the code every failed one
// shares, 1 when they differ, whatever the order; each failed one named.
TEST(ParallelExitCode, TheCodeTheFailedOnesShareElseOne) {
    const struct {
        std::vector<int> exits;
        int exit;
    } cases[] = {
        {{0, 0, 0}, 0}, {{4, 4, 4}, 4}, {{8, 8}, 8},       {{0, 8, 0}, 8}, {{6, 0, 6}, 6},
        {{1, 1}, 1},    {{5}, 5},       {{4, 8}, 1},       {{8, 4, 8}, 1}, {{0, 4, 6, 4}, 1},
        {{6, 6, 1}, 1}, {{3, 0, 0}, 3}, {{0, 0, 8, 6}, 1},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const int e : c.exits) name += std::to_string(e) + " ";
        SCOPED_TRACE(name);
        std::ostringstream out, err;
        cli::Context ctx({}, out, err);
        std::mutex errMutex;
        cli::Slots slots;
        for (size_t i = 0; i < c.exits.size(); ++i) {
            cli::FoundProgrammer p;
            p.line = static_cast<int>(i) + 1;
            p.usbSerial = "VB00000" + std::to_string(p.line);
            slots.push_back(std::make_unique<cli::Slot>(ctx, p, errMutex));
            slots.back()->index = i;
            slots.back()->exit = c.exits[i];
            slots.back()->reason = "reason " + std::to_string(p.line);
        }
        EXPECT_EQ(cli::SummarizeSlots(ctx, "kvz load", slots), c.exit);
        for (size_t i = 0; i < c.exits.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            EXPECT_EQ(Has(err.str(), "kvz load: programmer 0" + n + " (VB00000" + n +
                                         ") failed: reason " + n + "\n"),
                      c.exits[i] != 0)
                << err.str();
        }
    }
}

// Every programmer failing the same way after its load or program: the run
// exits with that code; one failing otherwise makes it 1.
TEST_F(GuardParallelTest, EveryOneLosingItsRecordSharesTheCode) {
    MakeStation(3, "OV10D116FP");
    const std::string file = Mot("app.mot", {0xC0, 0xC1});
    const std::string journal = journal::JournalPath(folder).string();
    const std::string log = folder + "Orva Family Brisko History.log";
    const struct {
        const char* command;
        const char* lost;  // the journal or the history log
        const char* fault2;
        int exit;
    } cases[] = {
        {"load", "journal", "", 8},       {"program", "journal", "", 8},
        {"load", "log", "", 6},           {"load", "journal", "faults=store-write", 1},
        {"program", "log", "target=", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.lost + " " + c.fault2);
        // A link in the journal's place is never followed; a folder is no log.
        fs::remove_all(journal);
        fs::remove_all(log);
        if (std::string(c.lost) == "journal") {
            std::ofstream(folder + "elsewhere").close();
            fs::create_symlink(folder + "elsewhere", journal);
        } else {
            fs::create_directory(log);
        }
        Set(2, "faults=");
        Set(2, "target=OV10D116FP");
        if (*c.fault2) Set(2, c.fault2);
        const KvzRun run =
            Run(c.command, {file, "--programmers", "all", "--product", "OV10D116FP"});
        EXPECT_EQ(run.exit, c.exit) << run.err;
        for (int line = 1; line <= 3; ++line)
            EXPECT_TRUE(Has(run.err, "programmer 0" + std::to_string(line))) << run.err;
    }
}

// A page image replaced after the conversion and before a programmer reads it:
// refused for every programmer that reads it, and nothing of the other file is
// sent to any of them; the others go on with the image they read.
TEST_F(GuardParallelTest, APageImageReplacedUnderTheRunIsRefused) {
    MakeStation(3, "OV10A116SP");
    const std::vector<uint32_t> pages = {0xC0, 0xC1, 0xC2, 0xC3};
    const std::string file = Mot("app.mot", pages);
    // The same pages with other bytes, in a page image of their own.
    const std::string other =
        testing_support::SRecordFile()
            .Pages(pages, [](uint32_t a) { return static_cast<uint8_t>(a * 13 + 5); })
            .Write(folder + "other.mot");
    const std::string otherImage = folder + "other.kvz";
    ASSERT_TRUE(formats::PreparePageImage(other, otherImage));
    const std::string image = folder + operations::kPageImageFile;

    const struct {
        const char* command;
        const char* list;
        std::vector<int> lines;
    } cases[] = {
        {"load", "2", {2}},
        {"load", "1,2,3", {1, 2, 3}},
        {"program", "3,1", {3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.list);
        const std::string before = Written(3);
        std::mutex mutex;
        int replaced = 0;
        cli::beforeImageRead = [&](size_t) {
            std::lock_guard<std::mutex> hold(mutex);
            if (replaced++ > 0) return;
            fs::copy_file(otherImage, image + ".new", fs::copy_options::overwrite_existing);
            fs::rename(image + ".new", image);
        };
        std::remove(tracePath.c_str());
        const TraceFile trace(tracePath);
        const KvzRun run = Run(
            c.command, {file, "--programmers", c.list, "--product", "OV10A116SP", "--power", "3"});
        cli::beforeImageRead = nullptr;
        EXPECT_EQ(replaced, static_cast<int>(c.lines.size()));
        EXPECT_EQ(run.exit, 4) << run.err;
        for (const int line : c.lines) {
            EXPECT_TRUE(Has(run.err, Prefix(line) + "kvz " + c.command + ": " + image +
                                         ": the page image changed while it was being sent"))
                << run.err;
            EXPECT_TRUE(Has(run.err, "programmer 0" + std::to_string(line) + " (VB00000" +
                                         std::to_string(line) + ") failed: "))
                << run.err;
        }
        EXPECT_EQ(Written(3), before);
        ExpectNothingSent(trace);
    }

    // Replaced for programmer 2 only, once 1 and 3 program their targets from the
    // image they read: 2 is refused alone, the others hold the file.
    const std::string target1 = testing_support::TargetFile(station, 1);
    const std::string target3 = testing_support::TargetFile(station, 3);
    cli::beforeImageRead = [&](size_t index) {
        if (index != 1) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (testing_support::TargetFile(station, 1) == target1 ||
               testing_support::TargetFile(station, 3) == target3) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "programmers 1 and 3 wrote nothing";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fs::copy_file(otherImage, image + ".new", fs::copy_options::overwrite_existing);
        fs::rename(image + ".new", image);
    };
    const KvzRun run = Run("program", {file, "--programmers", "1,2,3", "--product", "OV10A116SP"});
    cli::beforeImageRead = nullptr;
    EXPECT_EQ(run.exit, 4) << run.err;
    EXPECT_TRUE(Has(
        run.err, "[02] kvz program: " + image + ": the page image changed while it was being sent"))
        << run.err;
    for (int line = 1; line <= 3; ++line) {
        const std::string n = std::to_string(line);
        EXPECT_EQ(Has(run.err, "programmer 0" + n + " (VB00000" + n + ") failed: "), line == 2)
            << run.err;
    }
    const KvzRun check = Run("sim", {"check", folder, file});
    EXPECT_TRUE(Has(check.out, "programmer 1 (VB000001): the target holds")) << check.out;
    EXPECT_TRUE(Has(check.out, "programmer 2 (VB000002): the target differs")) << check.out;
    EXPECT_TRUE(Has(check.out, "programmer 3 (VB000003): the target holds")) << check.out;
    EXPECT_EQ(testing_support::TargetFile(station, 2), "");
}

}  // namespace
