// libpq is loaded when records are sent. Where it can not be, the send fails
// with the loader's reason and the records wait; what the operation ended with
// does not change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal_pg/pg_sync.h"
#include "support/sim_fixture.h"

extern char** environ;

namespace {

struct KvzRun {
    int exit = -1;
    std::string out, err;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The built kvz in a process of its own, with `environment`; killed after 60 s.
KvzRun KvzProcess(std::vector<std::string> args, const std::string& folder,
                  std::vector<std::string> environment) {
    args.insert(args.begin(), KVZ_BINARY);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string out = folder + "out", err = folder + "err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, KVZ_BINARY, &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    KvzRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "can not start " << KVZ_BINARY;
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "kvz did not end within 60 s";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWhole(out);
    run.err = ReadWhole(err);
    return run;
}

class WithoutLibpq : public testing::Test {
protected:
    void SetUp() override {
        // A file of libpq's name that is no library, found before the system's.
        std::ofstream(temp.path() + "libpq.so.5");
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("BRISKO_", 0) != 0 && entry.rfind("PG", 0) != 0 &&
                entry.rfind("LD_LIBRARY_PATH=", 0) != 0)
                environment.push_back(entry);
        }
        environment.push_back("BRISKO_DATA=" + temp.path());
        environment.push_back(std::string(journal_pg::kDatabaseVariable) +
                              "=host=/nonexistent dbname=plant");
        environment.push_back("LD_LIBRARY_PATH=" + temp.path());
    }

    KvzRun Kvz(std::vector<std::string> args) {
        return KvzProcess(std::move(args), temp.path(), environment);
    }

    testing_support::TempFolder temp;
    std::vector<std::string> environment;
};

TEST_F(WithoutLibpq, SendsFailWithTheReasonAndOperationsEndAsTheyWould) {
    const std::string station = temp.path() + "station";
    const std::string mot = std::string(KVZ_SOURCE_DIR) + "/examples/blinky.mot";
    const KvzRun created = Kvz({"sim", "create", station, "-n", "2", "--product", "OV10A116SP"});
    ASSERT_EQ(created.exit, 0) << created.err;
    const std::string notSent =
        "kvz: the journal was not sent to the plant's database (its connection string unread "
        "without libpq): the PostgreSQL client library libpq.so.5 can not be loaded: ";

    const KvzRun loaded = Kvz({"--sim", station, "--yes", "load", mot, "--programmer", "1",
                               "--product", "OV10A116SP", "--power", "5"});
    EXPECT_EQ(loaded.exit, 0) << loaded.err;
    EXPECT_NE(loaded.err.find(notSent), std::string::npos) << loaded.err;
    EXPECT_NE(loaded.err.find("; 1 record waits in the journal"), std::string::npos) << loaded.err;

    // A failed operation keeps its own exit code.
    const KvzRun ran = Kvz({"--sim", station, "epv"});
    EXPECT_EQ(ran.exit, 1) << ran.err;  // programmer 2 holds no file
    EXPECT_NE(ran.err.find(notSent), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("; 3 records wait in the journal"), std::string::npos) << ran.err;

    const KvzRun synced = Kvz({"journal", "--sync"});
    EXPECT_EQ(synced.exit, 1) << synced.err;
    EXPECT_NE(synced.err.find("kvz journal --sync: the journal was not sent to the plant's "
                              "database (its connection string unread without libpq): the "
                              "PostgreSQL client library libpq.so.5 can not be loaded: "),
              std::string::npos)
        << synced.err;
    EXPECT_NE(synced.err.find("3 records wait"), std::string::npos) << synced.err;
}

}  // namespace
