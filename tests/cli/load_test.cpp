/*
 * Runs kvz's load and image commands on a station of two simulated programmers and judges them by
 * exit code, messages and the store file read back from disk. One temporary folder holds the
 * station, the product file and the S-record files for the whole test. The order of runs inside a
 * test therefore counts: after a load that named its product with --product, later ones can leave
 * it out, and a second load of the same file meets the store the first one left.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/test_station.h"
#include "support/trace_file.h"

namespace {

using testing_support::KvzRun;

class KvzLoadTest : public testing::Test {
protected:
    // The body runs once the members below are set up, so station and folder are ready for use
    // here.
    KvzLoadTest() {
        EXPECT_TRUE(testing_support::Succeeded(station.Create(2, "OV10A116SP")));
        testing_support::WriteMcuFile(folder, {"OV10A116SP"});
    }
    // Without yes, a question ends the run instead of being answered, so a test that has to get
    // past one must set it. The runs of a test share one clock.
    KvzRun Kvz(std::vector<std::string> args, bool yes = false) {
        return testing_support::Kvz({folder, folder, &clock}, "load", std::move(args), false, yes);
    }
    // An S-record file of `pages` pages from `first` on, checksums correct.
    std::string Mot(const std::string& name, uint32_t first, int pages) {
        // Range() takes byte addresses and stops before the second one: pages 0xC0 and 0xC1 are
        // 0xC000 up to 0xC200. The data bytes are all 0x5A, so two files of the same page count
        // differ in their addresses and checksums, not in their data.
        return testing_support::SRecordFile()
            .Range(first * 256, (first + pages) * 256, [](uint32_t) { return uint8_t{0x5A}; })
            .Write(folder + name);
    }

    std::string Store(int number) {
        std::string store;
        EXPECT_TRUE(
            testing_support::Succeeded(sim::ReadWholeFile(station.PathOf(number, "store")), store));
        return store;
    }
    // The page numbers of a programmer's store.
    std::vector<int> StoredPages(int number) {
        const std::string store = Store(number);
        std::vector<int> pages;
        // The pages follow a head of 89 bytes, each as a two-byte number, low byte first, and 256
        // further bytes. Two pages make 89 + 2 * 258 = 605 bytes: the loop reads at 89 and 347 and
        // ends at 605. A store without a whole entry gives no pages, and an incomplete last entry
        // is left out. The casts keep a byte such as 0xC0 from turning negative where char is
        // signed.
        for (size_t at = 89; at + 258 <= store.size(); at += 258)
            pages.push_back(static_cast<uint8_t>(store[at]) | static_cast<uint8_t>(store[at + 1])
                                                                  << 8);
        return pages;
    }
    // Replaces the programmer's faults by the given ones; an empty text just clears them. Apply()
    // changes the config in memory, and Save() puts it where the next kvz run finds it. A failed
    // ASSERT leaves only this helper, so the test goes on.
    void Fault(int number, const std::string& faults) {
        auto config = station.LoadOne(number);
        ASSERT_TRUE(config) << config.error().Message();
        config->faults.clear();
        if (!faults.empty()) {
            ASSERT_TRUE(
                testing_support::Succeeded(sim::Station::Apply(*config, "faults=" + faults)));
        }
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }

    // The order of these members matters: folder is made from temp and station from folder, and
    // they are destroyed in reverse, so temp outlasts the others.
    testing_support::TempFolder temp;
    std::string folder = temp.path();
    sim::Station station{folder};
    base::VirtualClock clock;
};

TEST_F(KvzLoadTest, LoadsAndPrintsTheProgrammersLine) {
    const std::string file = Mot("job.mot", 0xC0, 5);
    const KvzRun run = Kvz({file, "--programmer", "2", "--product", "OV10A116SP", "--power", "5"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("02  VB000002         OV10A116SP   job"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kvz load: Selected file is loaded to the programmer."),
              std::string::npos)
        << run.err;
    std::string store;
    ASSERT_TRUE(testing_support::Succeeded(sim::ReadWholeFile(station.PathOf(2, "store")), store));
    EXPECT_EQ(store.size(), 89u + 5 * 258);
    EXPECT_EQ(static_cast<uint8_t>(store[1]), 0x50);  // the power code went with 'D'
}

TEST_F(KvzLoadTest, ExitCodesSayWhatFailed) {
    const std::string good = Mot("good.mot", 0xC0, 3);
    const std::string low = Mot("low.mot", 0x10, 1);
    // Passes the checks before the load; its last line is found only when converted.
    const std::string bad = Mot("bad.mot", 0xC0, 1);
    std::ofstream(bad, std::ios::app) << "S2ZZ\n";
    const std::string text = folder + "notes.mot";
    std::ofstream(text) << "hello\n";
    struct Case {
        std::vector<std::string> args;
        const char* fault;  // programmer 1
        int exit;
        const char* says;
    };
    // The exit codes group the causes: 2 for a wrong argument, 3 for a programmer that is not
    // there, 4 for a product or file that can not be used, 1 for a confirmation not given or a
    // failed write. The case without --product needs a folder where none has been selected, so it
    // must not follow a completed load.
    const Case cases[] = {
        {{good}, "", 2, "usage"},
        {{good, "--programmer", "7"}, "", 3, "no programmer 7"},
        {{good, "--programmer", "1", "--product", "NOPE"}, "", 2, "no product \"NOPE\""},
        // A short ID code asks before its higher bytes are filled with FF, as in
        // every command that takes one.
        {{good, "--programmer", "1", "--product", "OV10A116SP", "--id", "12"},
         "",
         1,
         "give --yes to confirm"},
        {{good, "--programmer", "1", "--product", "OV10A116SP", "--id", "12G4"},
         "",
         2,
         "Please input with HEX format!"},
        {{good, "--programmer", "1", "--product", "OV10A116SP", "--power", "7"}, "", 2, "--power"},
        {{good, "--programmer", "1"}, "", 4, "No product is selected."},
        {{low, "--programmer", "1", "--product", "OV10A116SP"}, "", 4, "out of MCU memory map"},
        {{text, "--programmer", "1", "--product", "OV10A116SP"}, "", 4, "not mot file"},
        {{folder + "missing.mot", "--programmer", "1", "--product", "OV10A116SP"},
         "",
         4,
         "Can not open selected file!"},
        {{bad, "--programmer", "1", "--product", "OV10A116SP"}, "", 4, "bad.mot, line 19"},
        {{good, "--programmer", "VB000001", "--product", "OV10A116SP"},
         "faults=store-write",
         1,
         "Can not write to the on-board external flash!"},
    };
    for (const auto& c : cases) {
        auto config = station.LoadOne(1);
        ASSERT_TRUE(config);
        config->faults.clear();
        // An empty text means no fault. The whole assignment is given here, "faults=" included,
        // unlike in Fault().
        if (*c.fault) {
            ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, c.fault)));
        }
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
        const KvzRun run = Kvz(c.args);
        EXPECT_EQ(run.exit, c.exit) << c.says << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// A file without data is refused before 'D': the programmer's store keeps what
// it held, and the trace shows no 'D'.
TEST_F(KvzLoadTest, AFileWithoutDataIsRefusedBeforeD) {
    const std::string good = Mot("good.mot", 0xC0, 2);
    // Gives the store something to lose and selects the product, which the second run leaves out.
    ASSERT_EQ(Kvz({good, "--programmer", "1", "--product", "OV10A116SP"}).exit, 0);
    const std::string before = Store(1);
    const std::string empty = folder + "nodata.mot";
    std::ofstream(empty) << "S00600004844521B\r\nS903C0003C\r\n";
    const std::string tracePath = folder + "trace.txt";
    // Started after the good load, whose own 'D' would otherwise be counted.
    testing_support::TraceFile trace(tracePath);
    const KvzRun run = Kvz({empty, "--programmer", "1"});
    EXPECT_EQ(run.exit, 4) << run.err;
    EXPECT_NE(run.err.find("Selected file holds no data.\n" + empty + ": the file has no data"),
              std::string::npos)
        << run.err;
    // Without this check an empty trace would pass the count of zero below; 44 is 'D' in hex.
    ASSERT_NE(trace.Text().find("BridgeOpen"), std::string::npos) << "no trace";
    EXPECT_EQ(trace.Writes("44"), 0);
    EXPECT_EQ(Store(1), before);
}

// The same file again: without --yes and without a terminal nothing is sent;
// --yes loads it again.
TEST_F(KvzLoadTest, TheSameFileNeedsYes) {
    const std::string file = Mot("same.mot", 0xC0, 2);
    ASSERT_EQ(Kvz({file, "--programmer", "1", "--product", "OV10A116SP"}).exit, 0);
    const KvzRun refused = Kvz({file, "--programmer", "1"});
    // A declined reload ends with 5, unlike the unconfirmed ID code in the table above, which ends
    // with 1.
    EXPECT_EQ(refused.exit, 5) << refused.err;
    EXPECT_NE(refused.err.find("already existed"), std::string::npos);
    const KvzRun again = Kvz({file, "--programmer", "1"}, true);
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.err.find("100% (2/2 pages)"), std::string::npos) << again.err;
}

// A rebuilt file of the same size and the same second loads its own pages.
TEST_F(KvzLoadTest, ASameSizeSameSecondFileLoadsItsOwnPages) {
    const std::string first = Mot("first.mot", 0xC0, 2);
    const std::string second = Mot("second.mot", 0xC4, 2);
    // Access and modification time, set alike on both files, so that neither time nor size can
    // tell them apart.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, second.c_str(), times, 0), 0);
    ASSERT_EQ(Kvz({first, "--programmer", "1", "--product", "OV10A116SP"}).exit, 0);
    EXPECT_EQ(StoredPages(1), (std::vector<int>{0xC0, 0xC1}));
    // Any question is confirmed, so the load runs to its end; had the pages converted from
    // first.mot been used again, the store would still show 0xC0 and 0xC1.
    const KvzRun run = Kvz({second, "--programmer", "1"}, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(StoredPages(1), (std::vector<int>{0xC4, 0xC5}));
}

// A file refused after the checks of its first lines leaves the store, and so
// the load header the programmer reports, as they were.
TEST_F(KvzLoadTest, ARefusedFileLeavesTheStoreAsItWas) {
    ASSERT_EQ(Kvz({Mot("good.mot", 0xC0, 3), "--programmer", "1", "--product", "OV10A116SP"}).exit,
              0);
    const std::string before = Store(1);
    const std::string bad = folder + "bad.mot";
    const std::vector<uint8_t> data(16, 0x5A);
    testing_support::SRecordFile()
        .Line(testing_support::SRecordWithWrongChecksum('2', 0xC000, data))
        .Write(bad);
    const KvzRun run = Kvz({bad, "--programmer", "1"});
    EXPECT_EQ(run.exit, 4) << run.err;
    EXPECT_NE(run.err.find("bad.mot, line 2"), std::string::npos) << run.err;
    EXPECT_EQ(Store(1), before);
}

// --programmer 1 names the first device even when it can not be opened: the load
// stops there and no other programmer is touched.
TEST_F(KvzLoadTest, AProgrammerThatCanNotBeOpenedIsNeverReplacedByTheNext) {
    const std::string file = Mot("job.mot", 0xC0, 2);
    // Programmer 2 has no fault, so a load that moved on to it would change this store.
    const std::string untouched = Store(2);
    for (const char* fault : {"in-use", "silent"}) {
        Fault(1, fault);
        const KvzRun run = Kvz({file, "--programmer", "1", "--product", "OV10A116SP"});
        EXPECT_EQ(run.exit, 3) << fault << run.err;
        EXPECT_NE(run.err.find("kvz load: programmer 1 (VB000001) "), std::string::npos) << run.err;
        EXPECT_EQ(Store(2), untouched) << fault;
    }
}

TEST_F(KvzLoadTest, ALogEntryThatCanNotBeWrittenIsAnErrorWithItsOwnExitCode) {
    const std::string log = folder + "Orva Family Brisko History.log";
    // The old log goes first because create_symlink() does not replace an existing path; remove()
    // accepts a missing one. /dev/full can be opened, but a write to it fails for want of space.
    std::filesystem::remove(log);
    std::filesystem::create_symlink("/dev/full", log);
    const KvzRun run =
        Kvz({Mot("job.mot", 0xC0, 2), "--programmer", "2", "--product", "OV10A116SP"});
    // 6 rather than 1, since the load itself is complete: both messages appear and the pages are
    // in the store.
    EXPECT_EQ(run.exit, 6) << run.err;
    EXPECT_NE(run.err.find("kvz load: Selected file is loaded to the programmer."),
              std::string::npos);
    EXPECT_NE(run.err.find("kvz load: Can not write to the history log!"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("kvz load: error: the load is complete, but its history log entry"),
              std::string::npos);
    EXPECT_EQ(StoredPages(2), (std::vector<int>{0xC0, 0xC1}));
    for (const auto& command : cli::Commands()) {
        if (command.name != "load") continue;
        EXPECT_NE(command.help.find("6 loaded,\nbut the history log entry could not be written"),
                  std::string::npos)
            << command.help;
    }
}

}  // namespace

namespace {

// The image is reused only for the very file it was made from, whatever the
// time and size say, and only when it is whole; its help says so.
TEST_F(KvzLoadTest, ImageIsReusedOnlyForTheSameContent) {
    // Gives the last word of the output, its line end included. With no blank in the output, npos
    // + 1 wraps to 0 and the whole text comes back.
    auto image = [this](const std::string& path) {
        const KvzRun run = testing_support::Kvz({folder, folder, &clock}, "image", {path});
        EXPECT_EQ(run.exit, 0) << run.err;
        return run.out.substr(run.out.rfind(' ') + 1);
    };
    const std::string first = Mot("first.mot", 0xC0, 2);
    const std::string second = Mot("second.mot", 0xC4, 2);
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, second.c_str(), times, 0), 0);
    // The order of these calls is the test: each leaves the image that the next one finds.
    EXPECT_EQ(image(first), "converted\n");
    EXPECT_EQ(image(first), "reused\n");
    EXPECT_EQ(image(second), "converted\n");  // same time and size, other bytes
    EXPECT_EQ(image(second), "reused\n");
    {
        // Opening for both reading and writing does not empty the file, so only the byte at 40 is
        // overwritten. The block closes the stream, which puts the change on disk before the next
        // run.
        std::fstream damaged(folder + "Orva Family Brisko.kvz",
                             std::ios::in | std::ios::out | std::ios::binary);
        damaged.seekp(40);
        damaged.put('X');
    }
    // second.mot is unchanged, so a match of its content alone is not enough: the damaged image
    // has to be made again.
    EXPECT_EQ(image(second), "converted\n");
    for (const auto& command : cli::Commands()) {
        if (command.name != "image") continue;
        EXPECT_NE(command.help.find("the same content, whose SHA-256"), std::string::npos)
            << command.help;
        EXPECT_NE(command.help.find("does not match its own digest"), std::string::npos)
            << command.help;
    }
}

// kvz image --check names the file and what is wrong with it, never hangs on a
// FIFO, and reads lines with trailing blanks or a stray CR as the same lines.
TEST_F(KvzLoadTest, ImageCheckSaysWhatIsWrongWithTheFile) {
    auto check = [this](const std::string& path) {
        return testing_support::Kvz({folder, folder, &clock}, "image", {"--check", path}, false,
                                    false);
    };
    std::ofstream(folder + "empty.mot").close();
    std::ofstream(folder + "ends.mot") << "\n\r\n  \n";
    std::ofstream(folder + "text.mot") << "hello\n";
    std::ofstream(folder + "nodata.mot") << "S00600004844521B\nS804000000FB\n";
    std::ofstream(folder + "long.mot") << "S0" + std::string(1100, '0') + "\nS804000000FB\n";
    std::filesystem::create_directory(folder + "dir.mot");
    // Opening a pipe to read waits for a writer, and none comes, so a check that simply opened it
    // would never return.
    ASSERT_EQ(::mkfifo((folder + "fifo.mot").c_str(), 0600), 0);
    const std::pair<const char*, std::string> refused[] = {
        {"empty.mot",
         "Selected file is not mot file. (" + folder + "empty.mot: the file is empty)"},
        {"ends.mot", "Selected file is not mot file. (" + folder +
                         "ends.mot: the file holds only blanks and line ends)"},
        {"text.mot", "Selected file is not mot file. (" + folder +
                         "text.mot, line 1: the first line does not start with \"S0\")"},
        {"nodata.mot", folder + "nodata.mot: the file has no data record (S1, S2 or S3), so "
                                "there is no page to send; a load or a program refuses it"},
        {"long.mot", "Selected file is not mot file. (" + folder +
                         "long.mot, line 1: the line is longer than 1024 characters; no "
                         "S-record is that long)"},
        {"dir.mot", "Can not open selected file! (" + folder + "dir.mot: is a folder, not a file)"},
        {"fifo.mot", "Can not open selected file! (" + folder +
                         "fifo.mot: is a pipe (FIFO), not a regular file)"},
        {"none.mot",
         "Can not open selected file! (" + folder + "none.mot: No such file or directory)"},
    };
    for (const auto& [name, says] : refused) {
        const KvzRun run = check(folder + name);
        // A file refused by the check gives exit code 1, where a load of such a file gives 4.
        EXPECT_EQ(run.exit, 1) << name;
        EXPECT_EQ(run.err, says + "\n") << name;
    }

    const std::string clean = Mot("clean.mot", 0xC0, 2);
    std::ifstream in(clean);
    // getline() takes off the line end, and each line then gets a blank, a tab and an extra CR
    // before a new CR LF, so both files have to give the same result.
    std::string sloppy, line;
    while (std::getline(in, line)) sloppy += line + " \t\r\r\n";
    std::ofstream(folder + "sloppy.mot") << sloppy;
    const KvzRun a = check(clean);
    const KvzRun b = check(folder + "sloppy.mot");
    EXPECT_EQ(a.exit, 0) << a.err;
    EXPECT_EQ(b.exit, 0) << b.err;
    EXPECT_NE(b.out.find("no problem found, 2 pages"), std::string::npos) << b.out << b.err;
}

}  // namespace
