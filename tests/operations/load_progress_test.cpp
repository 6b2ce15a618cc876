#include "operations/load_progress.h"

#include <gtest/gtest.h>

namespace {

using operations::LoadProgress;
using Phase = LoadProgress::Phase;

// The count is known only once the header is accepted; the last page leads to
// the verdict, and an image without pages goes there at once.
TEST(LoadProgress, PagesCountDownToTheVerdict) {
    LoadProgress progress;
    EXPECT_EQ(progress.phase, Phase::Convert);
    EXPECT_FALSE(progress.Counted());
    progress.phase = Phase::Header;
    EXPECT_FALSE(progress.Counted());

    progress.Start(3);
    EXPECT_EQ(progress.phase, Phase::Pages);
    EXPECT_TRUE(progress.Counted());
    EXPECT_EQ(progress.Sent(), 0u);
    const struct {
        uint32_t sent, remaining;
        Phase phase;
    } steps[] = {{1, 2, Phase::Pages}, {2, 1, Phase::Pages}, {3, 0, Phase::Finish}};
    for (const auto& step : steps) {
        progress.PageSent();
        EXPECT_EQ(progress.Sent(), step.sent);
        EXPECT_EQ(progress.remaining, step.remaining);
        EXPECT_EQ(progress.phase, step.phase);
    }
    // Nothing left to count down: the total stays whole.
    progress.PageSent();
    EXPECT_EQ(progress.remaining, 0u);
    EXPECT_EQ(progress.Sent(), 3u);

    LoadProgress empty;
    empty.Start(0);
    EXPECT_EQ(empty.phase, Phase::Finish);
    EXPECT_TRUE(empty.Counted());
    EXPECT_EQ(empty.Sent(), 0u);
}

}  // namespace
