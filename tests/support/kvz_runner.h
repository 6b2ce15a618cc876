#pragma once
// Runs one kvz command in-process, as `kvz [--json] [--yes] NAME ARGS...` would,
// on a simulated station and a clock of the test's choosing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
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

}  // namespace testing_support
