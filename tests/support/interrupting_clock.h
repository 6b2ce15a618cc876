#pragma once
// A virtual clock that raises SIGINT, as Ctrl-C does, at the `at`-th pause of
// half a `tick` to a whole one (an operation's wait for its next tick): the
// interrupt lands between two steps of the operation, at a point the test
// chooses. The test ignores SIGINT around the
// run (`IgnoredInterrupts`), so one raised outside kvz's own handler does no harm.
#include <chrono>
#include <csignal>

#include "base/clock.h"

namespace testing_support {

class InterruptingClock final : public base::Clock {
public:
    InterruptingClock(int at, base::Duration tick) : at_(at), tick_(tick) {}
    base::TimePoint Now() const override { return now_; }
    void Sleep(base::Duration d) override {
        now_ += d;
        if (d * 2 >= tick_ && d <= tick_ && ++ticks_ == at_) std::raise(SIGINT);
    }
    int ticks() const { return ticks_; }

private:
    base::TimePoint now_{0};
    int at_;
    base::Duration tick_;
    int ticks_ = 0;
};

class IgnoredInterrupts {
public:
    IgnoredInterrupts() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ignore, &previous_);
    }
    ~IgnoredInterrupts() { ::sigaction(SIGINT, &previous_, nullptr); }
    IgnoredInterrupts(const IgnoredInterrupts&) = delete;
    IgnoredInterrupts& operator=(const IgnoredInterrupts&) = delete;

private:
    struct sigaction previous_ {};
};

}  // namespace testing_support
