#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::KvzRun;

// The built kvz, in a process of its own: the options before a command are read by its main.
KvzRun KvzProcess(std::vector<std::string> args, const std::string& folder) {
    return testing_support::KvzProcess(KVZ_BINARY, std::move(args), folder);
}

TEST(KvzVersion, PrintsTheVersionAndNothingElse) {
    testing_support::TempFolder temp;
    // Among other global options too; nothing runs after it.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--json", "--version"}, {"--version", "list"}}) {
        const KvzRun run = KvzProcess(args, temp.path());
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, "kvz " KVZ_VERSION "\n");
        EXPECT_EQ(run.err, "");
    }
    const KvzRun help = KvzProcess({"--help"}, temp.path());
    EXPECT_NE(help.out.find("kvz --version"), std::string::npos) << help.out;
}

}  // namespace
