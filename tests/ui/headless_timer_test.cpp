// Window timers of the headless host keep their period: each tick is due one
// interval after the previous deadline, whatever the tick's own work costs.
#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "support/scripted_operator.h"
#include "ui/headless_host.h"

namespace {

using namespace std::chrono_literals;

class Ticker : public ui::Dialog {
public:
    Ticker(ui::Host& host, base::Clock& clock, std::vector<base::Duration> work)
        : Dialog(host, "about_dlg"), clock_(clock), work_(std::move(work)) {}
    void OnInitDialog() override { SetTimer(7, 10); }
    void OnTimer(int) override {
        at.push_back(clock_.Now());
        const size_t n = at.size() - 1;
        if (n < work_.size()) clock_.Sleep(work_[n]);
    }
    std::vector<base::Duration> at;

private:
    base::Clock& clock_;
    std::vector<base::Duration> work_;
};

TEST(HeadlessTimers, TicksFollowTheirDeadlinesNotTheEndOfTheirWork) {
    struct Case {
        std::vector<base::Duration> work;
        std::vector<int> atMs;  // tick times after the timer was set
    };
    const Case cases[] = {
        {{0ms, 0ms, 0ms, 0ms}, {10, 20, 30, 40}},
        // Work shorter than the period does not move the next tick.
        {{3ms, 9ms, 1ms, 0ms}, {10, 20, 30, 40}},
        // A tick that overran its period is followed by one tick at once, then
        // the period counts from there; the missed deadlines are dropped.
        {{25ms, 0ms, 0ms, 0ms}, {10, 35, 45, 55}},
    };
    for (const auto& c : cases) {
        base::VirtualClock clock;
        testing_support::ScriptedOperator op;
        ui::HeadlessHost host(clock, op, [](const std::string& fault) { ADD_FAILURE() << fault; });
        Ticker ticker(host, clock, c.work);
        const auto start = clock.Now();
        host.Show(ticker);
        // Bounded: a timer that stops ticking fails here, not at the test's time-out.
        for (int ms = 0; ticker.at.size() < c.atMs.size() && ms < 1000; ++ms) host.RunFor(1ms);
        std::vector<int> atMs;
        for (auto t : ticker.at)
            atMs.push_back(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count()));
        EXPECT_EQ(atMs, c.atMs);
        host.Destroy(ticker);
    }
}

}  // namespace
