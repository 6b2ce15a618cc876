#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_fixture.h"

namespace {

struct ProcessRun {
    int exit = -1;
    std::string out, err;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The built kvz, in a process of its own: the options before a command are read by its main.
ProcessRun KvzProcess(std::vector<std::string> args, const std::string& folder) {
    args.insert(args.begin(), KVZ_BINARY);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = folder + "out", err = folder + "err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, KVZ_BINARY, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ProcessRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "can not start " << KVZ_BINARY;
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "kvz did not end within 30 s";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWhole(out);
    run.err = ReadWhole(err);
    return run;
}

TEST(KvzVersion, PrintsTheVersionAndNothingElse) {
    testing_support::TempFolder temp;
    // Among other global options too; nothing runs after it.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--json", "--version"}, {"--version", "list"}}) {
        const ProcessRun run = KvzProcess(args, temp.path());
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, "kvz " KVZ_VERSION "\n");
        EXPECT_EQ(run.err, "");
    }
    const ProcessRun help = KvzProcess({"--help"}, temp.path());
    EXPECT_NE(help.out.find("kvz --version"), std::string::npos) << help.out;
}

}  // namespace
