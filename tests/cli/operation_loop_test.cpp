// The pages of a transfer on stderr, as load and program show them.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "cli/operation_loop.h"
#include "operations/file_data_dlg.h"
#include "support/console_bench.h"

namespace {

// A transfer's progress whose page counts the test sets, as its ticks do.
class LoadingProgressTest : public testing::Test {
protected:
    // Every page sent one by one, each shown twice (a tick that sent nothing).
    std::string SendAll(uint32_t total, bool terminal, bool fromStart) {
        std::ostringstream err;
        cli::LoadingProgress progress(err, terminal, fromStart);
        state.Start(total);
        for (uint32_t sent = 0; sent <= total; ++sent) {
            progress.Show(state, "");
            progress.Show(state, "");
            state.PageSent();
        }
        progress.Close();
        progress.Close();
        return err.str();
    }

    operations::LoadProgress state;
};

TEST_F(LoadingProgressTest, ALineEveryTenthAndTheFirstOnlyFromTheStart) {
    std::string tenths;
    for (uint32_t sent = 2; sent <= 20; sent += 2)
        tenths +=
            "kvz: " + std::to_string(sent * 5) + "% (" + std::to_string(sent) + "/20 pages)\n";
    EXPECT_EQ(SendAll(20, false, true), "kvz: 0% (0/20 pages)\n" + tenths);
    EXPECT_EQ(SendAll(20, false, false), tenths);
}

TEST_F(LoadingProgressTest, NothingBeforeTheTransferAndNoPagesOnlyFromTheStart) {
    std::ostringstream err;
    cli::LoadingProgress progress(err, false, true);
    for (auto phase :
         {operations::LoadProgress::Phase::Convert, operations::LoadProgress::Phase::Header}) {
        state.phase = phase;
        progress.Show(state, "");
    }
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(SendAll(0, false, true), "kvz: 100% (0/0 pages)\n");
    EXPECT_EQ(SendAll(0, false, false), "");
}

TEST_F(LoadingProgressTest, TheRemainingTimeFollowsTheLine) {
    std::ostringstream err;
    cli::LoadingProgress progress(err, false, false);
    state.Start(10);
    state.remaining = 5;
    progress.Show(state, "Remain time: 3 s");
    EXPECT_EQ(err.str(), "kvz: 50% (5/10 pages), Remain time: 3 s\n");
}

TEST_F(LoadingProgressTest, ATerminalBarIsRedrawnOnlyWhenItChangesAndEndedOnce) {
    const std::string out = SendAll(2, true, false);
    // What the Loading dialog shows before its first estimate.
    const std::string remain = "Wait for prepare load data...";
    const std::string dots(30, '.');
    EXPECT_EQ(out, "\r[" + dots + "] 0/2 pages  " + remain + "   " + "\r[" + std::string(15, '#') +
                       dots.substr(15) + "] 1/2 pages  " + remain + "   " + "\r[" +
                       std::string(30, '#') + "] 2/2 pages  " + remain + "   \n");
}

}  // namespace
