// TickPacer keeps a repeating timer's deadlines as the hosts' timers do: the
// work of a tick does not stretch the period, an overrun is followed by one tick
// at once, and a timer set anew counts from then.
#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"

namespace {

using namespace std::chrono_literals;

// The times the ticks start at, each tick taking `work[i]`, restarted with
// `restart` (when not zero) after tick `restartAfter`.
std::vector<int64_t> TickTimes(std::vector<base::Duration> work, int restartAfter = -1,
                               base::Duration restart = base::Duration{0}) {
    base::VirtualClock clock;
    base::TickPacer timer(clock, 100ms);
    std::vector<int64_t> starts;
    for (size_t i = 0; i < work.size(); ++i) {
        timer.Wait();
        starts.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now()).count());
        clock.Sleep(work[i]);
        if (static_cast<int>(i) == restartAfter)
            timer.Restart(restart);
        else
            timer.Done();
    }
    return starts;
}

TEST(TickPacer, KeepsTheDeadlinesOfARepeatingTimer) {
    struct Case {
        const char* name;
        std::vector<base::Duration> work;
        int restartAfter;
        base::Duration restart;
        std::vector<int64_t> starts;
    };
    const Case cases[] = {
        {"work does not stretch the period", {3ms, 40ms, 99ms, 0ms}, -1, 0ms, {100, 200, 300, 400}},
        {"an overrun is followed by one tick at once",
         {250ms, 10ms, 0ms},
         -1,
         0ms,
         {100, 350, 450}},
        {"set anew counts from then", {5ms, 7ms, 0ms}, 1, 500ms, {100, 200, 707}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TickTimes(c.work, c.restartAfter, c.restart), c.starts);
    }
}

TEST(TickPacer, TellsHowLongUntilTheNextTick) {
    base::VirtualClock clock;
    base::TickPacer timer(clock, 100ms);
    EXPECT_EQ(timer.Left(), base::Duration(100ms));
    clock.Sleep(30ms);
    EXPECT_EQ(timer.Left(), base::Duration(70ms));
    clock.Sleep(200ms);
    EXPECT_EQ(timer.Left(), base::Duration{0});
}

}  // namespace
