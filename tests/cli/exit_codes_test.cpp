// Exit codes that must not hide a failure: a journal that could not be read is
// no empty journal, and a result that never reached standard output is no
// result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "journal/journal.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"

namespace {

namespace fs = std::filesystem;
using testing_support::KvzRun;

journal::Record ARecord() {
    journal::Record r;
    r.id = "00000000000000000000000000000001";
    r.time = "2026-12-16T06:00:00.000Z";
    r.station = "bench-3";
    r.user = "anna";
    r.program = "kvz";
    r.version = "1.0";
    r.line = 1;
    r.serial = "VB000001";
    r.product = "OV10A116SP";
    r.operation = "epv";
    r.result_text = "OK";
    return r;
}

// kvz journal and kvz stats name a journal they could not read and exit 1,
// for a FIFO without waiting for a writer.
TEST(KvzExitCodes, AJournalThatCanNotBeReadIsNoEmptyJournal) {
    const struct {
        const char* name;
        std::function<void(const std::string& journal, const std::string& folder)> plant;
        const char* why;
    } cases[] = {
        {"link to a journal",
         [](const std::string& journal, const std::string& folder) {
             const std::string real = folder + "elsewhere.jsonl";
             ASSERT_TRUE(journal::Append(real, ARecord()));
             fs::create_symlink(real, journal);
         },
         "is a symbolic link; not read"},
        {"FIFO",
         [](const std::string& journal, const std::string&) {
             ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
         },
         "is not a regular file; not read"},
        {"folder",
         [](const std::string& journal, const std::string&) { fs::create_directory(journal); },
         "is not a regular file; not read"},
        {"link to a device",
         [](const std::string& journal, const std::string&) {
             fs::create_symlink("/dev/null", journal);
         },
         "is a symbolic link; not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder temp;
        const std::string journal = journal::JournalPath(temp.path()).string();
        c.plant(journal, temp.path());
        for (const char* command : {"journal", "stats"}) {
            for (const bool json : {false, true}) {
                const KvzRun run =
                    testing_support::Kvz({"", temp.path(), nullptr}, command, {}, json);
                EXPECT_EQ(run.exit, cli::kFailed) << command << "\n" << run.out << run.err;
                EXPECT_EQ(run.out, "") << command;
                EXPECT_NE(
                    run.err.find("kvz " + std::string(command) + ": " + journal + ": " + c.why),
                    std::string::npos)
                    << run.err;
            }
        }
    }
    // A journal not yet made is an empty one.
    testing_support::TempFolder fresh;
    const KvzRun none = testing_support::Kvz({"", fresh.path(), nullptr}, "journal", {}, true);
    EXPECT_EQ(none.exit, cli::kOk) << none.err;
    EXPECT_EQ(none.out, "");
}

// Standard output on a full disk (every write to /dev/full fails with ENOSPC):
// what would have exited 0 exits 1 and says so.
TEST(KvzExitCodes, AResultThatCouldNotBeWrittenIsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    testing_support::TempFolder temp;
    const std::string station = temp.path() + "station";
    std::vector<std::string> environment = {"BRISKO_DATA=" + temp.path() + "data",
                                            "BRISKO_SIM=" + station, "HOME=" + temp.path(),
                                            "PATH=/usr/bin:/bin", "LANG=C"};
    // Programmers with an image, so that an E.P.V succeeds.
    sim::Station programmers(station);
    ASSERT_TRUE(testing_support::Succeeded(programmers.Create(2, "OV10A116SP")));
    for (int n = 1; n <= 2; ++n)
        testing_support::PutStore(programmers, n, testing_support::LoadedStore({0xC0, 0xC1}));
    const std::vector<std::vector<std::string>> commands = {
        {"epv"}, {"--json", "list"}, {"list"}, {"products"}, {"help", "journal"}, {"--version"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.back());
        const KvzRun run = testing_support::KvzProcess(KVZ_BINARY, args, temp.path(), &environment,
                                                       std::chrono::seconds(30), "/dev/full");
        EXPECT_EQ(run.exit, cli::kFailed) << run.err;
        EXPECT_NE(run.err.find("kvz: the result could not be written to standard output"),
                  std::string::npos)
            << run.err;
    }
    // The same run with standard output a file does exit 0.
    const KvzRun written =
        testing_support::KvzProcess(KVZ_BINARY, {"epv"}, temp.path(), &environment);
    EXPECT_EQ(written.exit, cli::kOk) << written.err;
    EXPECT_NE(written.out.find("VB000002"), std::string::npos) << written.out;
}

}  // namespace
