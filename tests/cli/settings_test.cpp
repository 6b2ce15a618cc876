// kvz set and kvz config on a simulated station.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

#include "base/clock.h"
#include "base/file_lock.h"
#include "base/ini_file.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "support/file_size_limit.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/test_station.h"

namespace {

using testing_support::KvzRun;

// Runs kvz set and kvz config against a new two-programmer simulated station in a temporary
// folder, and judges each run by its exit code, its stdout and stderr, and the state it leaves
// behind. The set tests read that state back from the programmer with kvz list; the config tests
// read it from the settings file, so neither relies only on what the command says of itself. Tests
// that need a particular clock call the runner in testing_support directly instead of the
// fixture's shorthand. Several tests build up state from one run to the next, so the order of
// their runs matters.
class KvzSettings : public testing::Test {
protected:
    // The body can run commands because the path members below are already initialised. EXPECT is
    // used because gtest's ASSERT macros return, which a constructor does not allow; a failed
    // creation is therefore reported but the test body still runs.
    KvzSettings() {
        EXPECT_EQ(Kvz({"sim", "create", station, "-n", "2"}).exit, 0);
        testing_support::WriteMcuFile(folder, {"OV10A116SP", "OV10D116FP"});
    }
    // The first element of args is the command and the rest are its arguments, so args must not be
    // empty. It is taken by value because the name is cut off the front.
    KvzRun Kvz(std::vector<std::string> args, bool yes = false) {
        const std::string name = args.front();
        args.erase(args.begin());
        return testing_support::Kvz({station, folder, nullptr}, name, std::move(args), false, yes);
    }
    std::string Ini(const char* key) const {
        return base::GetProfileString(folder + "Orva Family Brisko.ini", "Programmer information",
                                      key);
    }
    // The settings file as the console's first start leaves it, with a product.
    void FirstStartWith(const char* product) const {
        const std::string ini = folder + "Orva Family Brisko.ini";
        base::WriteProfileString(ini, "Log information", "Auto save log", "1");
        base::WriteProfileString(ini, "Programmer information", "Product number", product);
        base::WriteProfileString(ini, "Programmer information", "ID code", "FFFFFFFFFFFFFF");
        // The file holds the power as two digits: 00 is "Do not output", 30 is 3.0V and 50 is
        // 5.0V, while the --power option takes 0, 3 or 5.
        base::WriteProfileString(ini, "Programmer information", "Power set", "00");
    }
    // The Target MCU column of `kvz list` for line 1.
    std::string ListedProduct() {
        const KvzRun list = Kvz({"list"});
        std::istringstream lines(list.out);
        std::string header, line;
        std::getline(lines, header);
        std::getline(lines, line);
        // The padding is kept, so callers compare all 12 characters: "OV10A116SP" comes back with
        // two trailing spaces. If the list printed no row for a programmer, the line would be
        // empty and substr would throw std::out_of_range.
        return line.substr(34, 12);  // the Target MCU column
    }

    // Must stay the first member: folder and station are initialised from it, and being destroyed
    // last it outlives them.
    testing_support::TempFolder temp;
    std::string folder = temp.path();
    std::string station = temp.path() + "station";
};

TEST_F(KvzSettings, SetSendsTheOfflineSettingsToOneProgrammer) {
    // Confirmed with yes because an ID is given; the table in the next test shows the same kind of
    // command refused without it. A short --id is filled with F on the left to 14 digits: 1122
    // becomes ten Fs and then 1122.
    const KvzRun run =
        Kvz({"set", "--programmer", "1", "--product", "OV10A116SP", "--id", "1122", "--power", "5"},
            true);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "Product  OV10A116SP  \nID code  FFFFFFFFFF1122\nPower    Output 5.0V\n");
    EXPECT_EQ(ListedProduct(), "OV10A116SP  ");

    // What is not given stays.
    const KvzRun power = Kvz({"set", "--programmer", "1", "--power", "0"});
    ASSERT_EQ(power.exit, 0) << power.err;
    EXPECT_EQ(power.out,
              "Product  OV10A116SP  \nID code  FFFFFFFFFF1122\nPower    Do not output\n");
}

TEST_F(KvzSettings, SetRefusesBadInputAndSendsNothing) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    // The exit code tells the kinds of refusal apart: 2 for arguments that are wrong in
    // themselves, 1 for a command that is well formed but refused, 3 for a programmer that is not
    // there. The cases share one station, and "No product is selected." is reached only because no
    // earlier case has set a product. The ID 0123456789abc has 13 digits, so its last byte is half
    // given.
    const Case cases[] = {
        {{"--product", "OV10A116SP"}, 2, "--programmer N is needed"},
        {{"--programmer", "1"}, 2, "nothing to set"},
        {{"--programmer", "1", "--id", "12G4"}, 2, "Please input with HEX format!"},
        {{"--programmer", "1", "--id", "0123456789abc"}, 2, "Please input with completed byte!"},
        {{"--programmer", "1", "--id", ""}, 2, "--id is given an empty value"},
        {{"--programmer", "1", "--id", "11", "--id-string", "A"}, 2, "not both"},
        {{"--programmer", "1", "--power", "4"}, 2, "--power takes 0"},
        {{"--programmer", "1", "--product", "OV99"}, 2, "no product \"OV99\""},
        {{"--programmer", "1", "--id", "1122", "--product", "OV10A116SP"},
         1,
         "give --yes to confirm"},
        {{"--programmer", "1", "--power", "3"}, 1, "No product is selected."},
        {{"--programmer", "9", "--power", "3"}, 3, "no programmer 9"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const KvzRun run = Kvz(args);
        EXPECT_EQ(run.exit, c.exit) << c.says << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // Six spaces and six question marks are the column of a programmer with no product, which
    // shows that none of the refused commands got through, not even the ones naming a valid
    // product.
    EXPECT_EQ(ListedProduct(), "      ??????");
}

TEST_F(KvzSettings, SetReportsARefusingProgrammer) {
    ASSERT_EQ(Kvz({"sim", "set", station, "1", "faults=bad-status"}).exit, 0);
    const KvzRun run = Kvz({"set", "--programmer", "1", "--product", "OV10A116SP"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("ERROR: Unknown error!"), std::string::npos) << run.err;
    // The settings summary belongs to success alone; a refused set must not print values the
    // programmer did not take.
    EXPECT_EQ(run.out, "");
}

// Pulled out after any byte of the command: a failing set says on stderr what
// failed, never exits with nothing said.
TEST_F(KvzSettings, SetUnpluggedAtAnyPointSaysWhatFailed) {
    std::vector<std::string> args{"set", "--programmer", "1", "--product", "OV10A116SP"};
    // A run without faults first, so that later failures come from the unplugging and not from the
    // arguments.
    ASSERT_EQ(Kvz(args).exit, 0);
    int failures = 0;
    for (int after = 0; after <= 120; ++after) {
        // plugged=1 puts the programmer back after the previous round pulled it out; otherwise the
        // later rounds would not test their own byte position.
        ASSERT_EQ(Kvz({"sim", "set", station, "1", "plugged=1", "faults=unplug",
                       "unplug_after=" + std::to_string(after)})
                      .exit,
                  0);
        const KvzRun run = Kvz(args);
        // A round may succeed, as when the limit lies beyond the last byte the command exchanges.
        if (run.exit == 0) continue;
        ++failures;
        EXPECT_NE(run.err.find("kvz set: programmer 1"), std::string::npos)
            << "unplug after " << after << "\n"
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Without this the test would pass even if the fault never struck, since successful rounds
    // check nothing.
    EXPECT_GT(failures, 0);
}

TEST_F(KvzSettings, ConfigShowsAndChangesTheOnlineSettings) {
    const KvzRun noProduct = Kvz({"config", "--id", "11223344556677"});
    EXPECT_EQ(noProduct.exit, 1);
    EXPECT_NE(noProduct.err.find("No product is selected."), std::string::npos);
    // The refused ID was not stored: the value is still the fourteen Fs of a first start.
    EXPECT_EQ(Ini("ID code"), "FFFFFFFFFFFFFF");

    // --id-string stores the characters' ASCII codes, filled on the left like --id: "AB" is 41 42,
    // giving FFFFFFFFFF4142.
    const KvzRun set =
        Kvz({"config", "--product", "OV10D116FP", "--id-string", "AB", "--power", "3"}, true);
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(Ini("Product number"), "OV10D116FP");
    EXPECT_EQ(Ini("ID code"), "FFFFFFFFFF4142");
    EXPECT_EQ(Ini("Power set"), "30");
    EXPECT_EQ(Kvz({"config"}).out,
              "Product  OV10D116FP\nID code  FFFFFFFFFF4142\nPower    Output 3.0V\n");

    EXPECT_EQ(Kvz({"config", "--product", "OV99"}).exit, 2);
    EXPECT_EQ(Ini("Product number"), "OV10D116FP");
    // "Not select" is accepted although it is not one of the two products the fixture wrote; it is
    // stored as that text and takes the selection away.
    EXPECT_EQ(Kvz({"config", "--product", "Not select"}).exit, 0);
    EXPECT_EQ(Ini("Product number"), "Not select");
}

// Values edited by hand that the console cannot use are named, with what the
// console makes of them; good values give no warning.
TEST_F(KvzSettings, ConfigWarnsAboutSettingsTheConsoleCannotUse) {
    const std::string ini = folder + "Orva Family Brisko.ini";
    base::WriteProfileString(ini, "Programmer information", "Product number", "OV10A116SP");
    // Each case is an ID, a power setting and the expected warning, where an empty text means that
    // stderr must be empty. A short ID in the file is filled with zeros on the right, 1122 giving
    // 11220000000000, unlike the option, which fills with F on the left. 11223344556G77 has the
    // right length but a digit that is not hexadecimal, and 5 is the option's spelling, not the
    // file's.
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"FFFFFFFFFFFFFF", "50", ""},
        {"1122", "00",
         "the ID code \"1122\" in " + ini +
             " is not 14 hexadecimal digits; the console uses 11220000000000"},
        {"11223344556G77", "30", "the ID code \"11223344556G77\" in " + ini},
        {"FFFFFFFFFFFFFF", "5",
         "the power setting \"5\" in " + ini +
             " is not 00, 30 or 50; the console uses \"Do not output\""},
        {"FFFFFFFFFFFFFF", "33", "the power setting \"33\""},
    };
    for (const auto& [id, power, says] : cases) {
        base::WriteProfileString(ini, "Programmer information", "ID code", id);
        base::WriteProfileString(ini, "Programmer information", "Power set", power);
        const KvzRun run = Kvz({"config"});
        // A warning does not make the command fail.
        EXPECT_EQ(run.exit, 0) << run.err;
        if (says.empty()) {
            EXPECT_EQ(run.err, "") << id << " " << power;
        } else {
            EXPECT_NE(run.err.find("kvz config: warning: " + says), std::string::npos) << run.err;
        }
    }
}

// A fresh data folder: kvz config makes the settings file as the console's first
// start does, then changes it.
TEST_F(KvzSettings, ConfigOnAFreshFolderCreatesTheFirstStartSettings) {
    const KvzRun run = Kvz({"config", "--product", "OV10A116SP"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string ini = folder + "Orva Family Brisko.ini";
    EXPECT_EQ(base::GetProfileString(ini, "Log information", "Auto save log"), "1");
    EXPECT_EQ(base::GetProfileString(ini, "Log information", "Auto save ID"), "1");
    EXPECT_EQ(Ini("Product number"), "OV10A116SP");
    EXPECT_EQ(Ini("ID code"), "FFFFFFFFFFFFFF");
    EXPECT_EQ(Ini("Power set"), "00");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Another program in the middle of a change: kvz config waits for it, and when it
// does not finish, fails naming the file, changing nothing.
TEST_F(KvzSettings, ConfigWaitsForAnotherProgramsChange) {
    const std::string ini = folder + "Orva Family Brisko.ini";
    FirstStartWith("OV10A116SP");
    base::FileLock other;
    ASSERT_TRUE(other.TryLock(ini, nullptr));
    // Virtual time lets the command wait out its limit without the test really sleeping.
    base::VirtualClock clock;
    const KvzRun run = testing_support::Kvz({station, folder, &clock}, "config", {"--power", "5"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find(ini + " is being changed by another program"), std::string::npos)
        << run.err;
    EXPECT_GE(clock.Now(), std::chrono::seconds(1));  // it waited before giving up
    EXPECT_EQ(Ini("Power set"), "00");

    other.Unlock();
    // The same change now succeeds, so it was the lock alone that stopped it.
    EXPECT_EQ(Kvz({"config", "--power", "5"}).exit, 0);
    EXPECT_EQ(Ini("Power set"), "50");
}

// Two programs changing different settings at the same time: each change stays.
// Every run checks that its own previous value was not undone by the other.
TEST_F(KvzSettings, ConfigChangesOfTwoProgramsAtOnceAreAllKept) {
    // Done before the threads start, so that neither has to create the file and both find a
    // product selected.
    FirstStartWith("OV10A116SP");
    constexpr int kRuns = 40;
    // value(i) gives the option's argument and the text expected in the file for it. Each thread
    // has its own counters, which are read only after the joins, so they need no lock.
    const auto changer = [&](const char* option, const char* key, auto value, int& lost,
                             int& failed) {
        base::SteadyClock clock;  // real waits: the other thread holds the lock for real
        std::string previous;
        for (int i = 0; i < kRuns; ++i) {
            // Only this thread changes this key, so a different value means that the other program
            // wrote back an old copy of the whole file.
            if (!previous.empty() && Ini(key) != previous) ++lost;
            const auto [arg, stored] = value(i);
            const KvzRun run =
                testing_support::Kvz({station, folder, &clock}, "config", {option, arg});
            if (run.exit != 0) ++failed;
            previous = stored;
        }
        // The loop checks a value at the start of the next round, which leaves the last one to be
        // checked here.
        if (Ini(key) != previous) ++lost;
    };
    int lostId = 0, failedId = 0, lostPower = 0, failedPower = 0;
    std::thread ids([&] {
        changer(
            "--id", "ID code",
            [](int i) {
                // Already 14 decimal digits, so nothing is filled in and the stored text equals
                // the argument; round 39 gives 10000000000039.
                const std::string digits = std::to_string(10000000000000 + i);
                return std::pair{digits, digits};
            },
            lostId, failedId);
    });
    std::thread powers([&] {
        changer(
            "--power", "Power set",
            [](int i) {
                // Alternating makes each value differ from the one before, 50 then 30 then 50, so
                // an undone change can be seen.
                return i % 2 ? std::pair<std::string, std::string>{"3", "30"}
                             : std::pair<std::string, std::string>{"5", "50"};
            },
            lostPower, failedPower);
    });
    ids.join();
    powers.join();
    EXPECT_EQ(failedId + failedPower, 0);
    EXPECT_EQ(lostId, 0);
    EXPECT_EQ(lostPower, 0);
    EXPECT_EQ(Ini("Product number"), "OV10A116SP");
}

// A change of several settings is one replace of the file: a reader sees the old
// three or the new three, never a mix.
TEST_F(KvzSettings, ConfigChangeOfSeveralSettingsIsSeenWholeOrNotAtAll) {
    const std::string ini = folder + "Orva Family Brisko.ini";
    FirstStartWith("OV10A116SP");
    base::WriteProfileString(ini, "Programmer information", "ID code", "11111111111111");
    base::WriteProfileString(ini, "Programmer information", "Power set", "30");
    std::atomic<bool> done = false;
    int mixed = 0, reads = 0;
    std::thread reader([&] {
        while (!done) {
            // Opened anew each time round, since a stream kept open would go on reading the file
            // that was replaced.
            std::ifstream in(ini, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            // A read that got nothing says nothing about mixing and is not counted.
            if (text.empty()) continue;
            ++reads;
            // The product tells which set this should be, and the ID and power must agree with it.
            // The equals sign ties each search to the start of a value.
            const bool first = text.find("=OV10A116SP") != std::string::npos;
            if ((text.find("=11111111111111") != std::string::npos) != first ||
                (text.find("=30") != std::string::npos) != first) {
                ++mixed;
            }
        }
    });
    for (int i = 0; i < 60; ++i) {
        // The file starts with the first set and round 0 writes the second, so every round changes
        // all three values.
        const bool first = i % 2;
        const KvzRun run =
            Kvz({"config", "--product", first ? "OV10A116SP" : "OV10D116FP", "--id",
                 first ? "11111111111111" : "22222222222222", "--power", first ? "3" : "5"});
        // EXPECT rather than ASSERT: returning here would destroy a thread that has not been
        // joined, which ends the process through std::terminate.
        EXPECT_EQ(run.exit, 0) << run.err;
    }
    done = true;
    reader.join();
    // Zero mixed reads prove something only if the reader saw the file at all.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0);
}

// A settings file kvz config can not write: the message names the file and says
// why, and nothing is changed.
TEST_F(KvzSettings, ConfigSaysWhyTheSettingsFileCanNotBeWritten) {
    const std::string ini = folder + "Orva Family Brisko.ini";
    const std::string other = folder + "other.ini";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string says;
    };
    // Each make puts an obstacle where the settings file belongs. Only the read-only case has a
    // product in it, so the others also show that the unwritable file is reported ahead of a
    // missing product.
    const Case cases[] = {
        {"link", [&] { ASSERT_EQ(::symlink(other.c_str(), ini.c_str()), 0); },
         "it is a symbolic link"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }, "it is a FIFO"},
        {"folder", [&] { std::filesystem::create_directory(ini); }, "it is a folder"},
        {"read-only",
         [&] {
             // The temporary stream is closed at the end of this statement, so the text is on file
             // before the mode is changed.
             std::ofstream(ini) << "[Programmer information]\nProduct number=OV10A116SP\n";
             ::chmod(ini.c_str(), 0444);
         },
         "it is read-only"},
    };
    std::ofstream(other) << "[Programmer information]\nPower set=00\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const KvzRun run = Kvz({"config", "--power", "5"});
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("kvz config: can not write " + ini + ": " + c.says),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("start KVZ_V_200"), std::string::npos) << run.err;
        // Matters most for the link, whose target this is: a change written through the link would
        // show up here as 50.
        EXPECT_EQ(base::GetProfileString(other, "Programmer information", "Power set"), "00");
        // Clears the place for the next case. remove_all also takes a folder, and removes a
        // symbolic link itself, not what it points to.
        std::filesystem::remove_all(ini);
    }
}

// A full disk (here the file size limit) while the first-start values are written.
TEST_F(KvzSettings, ConfigSaysAFullDisk) {
    const std::string ini = folder + "Orva Family Brisko.ini";
    // 20 bytes are too few for a section header and one value: "[Log information]" alone takes 17.
    const KvzRun run = testing_support::WithFileSizeLimit(20, [&] {
        return Kvz({"config", "--power", "5"});
    });
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("kvz config: can not write " + ini + ": "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    // No partly written file may stay behind, or the next run would take it for existing settings
    // instead of making the first-start ones.
    EXPECT_FALSE(std::filesystem::exists(ini));
}

}  // namespace
