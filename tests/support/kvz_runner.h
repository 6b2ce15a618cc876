#pragma once
// Runs one kvz command in-process, as `kvz [--json] [--yes] NAME ARGS...` would,
// on a simulated station and a clock of the test's choosing; or the built kvz in
// a process of its own, for what its main does.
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

#include "base/clock.h"
#include "cli/cli_operator.h"
#include "cli/command.h"

namespace testing_support {

struct KvzRun {
    int exit = -1;
    std::string out, err;
};

struct KvzWhere {
    std::string station;           // --sim; empty for commands that take no station
    std::string programFolder;     // where the program's files live
    base::Clock* clock = nullptr;  // nullptr: a fresh virtual clock
    bool colour = false;           // as on a terminal
    const char* input = nullptr;   // standard input; nullptr: none
    bool terminal = false;         // stderr as a terminal: progress redrawn in place
};

inline KvzRun Kvz(const KvzWhere& where, const std::string& name, std::vector<std::string> args,
                  bool json = false, bool yes = false) {
    std::ostringstream out, err;
    base::VirtualClock ownClock;
    cli::CliOperator op(err, yes, false);
    cli::Context ctx(std::move(args), out, err);
    ctx.json = json;
    ctx.yes = yes;
    ctx.colour = where.colour;
    ctx.errTerminal = where.terminal;
    ctx.simFolder = where.station;
    ctx.programFolder = where.programFolder;
    ctx.op = &op;
    ctx.clock = where.clock ? where.clock : &ownClock;
    std::istringstream in(where.input ? where.input : "");
    ctx.in = where.input ? &in : nullptr;
    for (const auto& command : cli::Commands()) {
        if (command.name == name) {
            KvzRun run;
            run.exit = command.run(ctx);
            run.out = out.str();
            run.err = err.str();
            return run;
        }
    }
    ADD_FAILURE() << "no command " << name;
    return {};
}

// The program `binary` (the built kvz) with `args`, in a process of its own:
// standard output and error go to files in `folder` (ending in '/'), the
// environment is `environment` or, when nullptr, this process's. It starts with
// SIGXFSZ at its default action, as from a shell, whatever this process ignores
// (FileSizeLimit does). A process that has not ended after `limit` is killed and
// fails the test; one a signal ended gives exit -1. A `standardOutput` given
// ("/dev/full") is opened for standard output instead, and never read back.
inline KvzRun KvzProcess(const std::string& binary, std::vector<std::string> args,
                         const std::string& folder,
                         const std::vector<std::string>* environment = nullptr,
                         std::chrono::seconds limit = std::chrono::seconds(30),
                         const std::string& standardOutput = "") {
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment ? *environment : std::vector<std::string>{};
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string out = standardOutput.empty() ? folder + "out" : standardOutput;
    const std::string err = folder + "err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, binary.c_str(), &files, &attributes, argv.data(),
                                      environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    KvzRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "can not start " << binary;
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << binary << " did not end within " << limit.count() << " s";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto whole = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    if (standardOutput.empty()) run.out = whole(out);
    run.err = whole(err);
    return run;
}

}  // namespace testing_support
