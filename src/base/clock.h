#pragma once
// Time as the programs see it. Real programs sleep on the steady clock; tests and
// simulated runs in tests use VirtualClock, so a 5000-poll time-out costs nothing.
#include <chrono>
#include <cstdint>

namespace base {

using Duration = std::chrono::microseconds;
using TimePoint = std::chrono::microseconds;  // since an arbitrary epoch of the clock

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
    // Waits without burning a core.
    virtual void Sleep(Duration d) = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint Now() const override;
    void Sleep(Duration d) override;
};

class VirtualClock final : public Clock {
public:
    TimePoint Now() const override { return now_; }
    void Sleep(Duration d) override { now_ += d; }
    void Advance(Duration d) { now_ += d; }

private:
    TimePoint now_{0};
};

// The deadlines of a repeating window timer, kept without a window: each tick
// is due one period after the previous deadline, so that the work of a tick
// does not stretch the period; a tick that overran its period is followed by
// one at once, the missed deadlines dropped (as the hosts' timers do).
class TickPacer {
public:
    TickPacer(Clock& clock, Duration period)
        : clock_(clock), period_(period), due_(clock.Now() + period) {}
    // Sleeps until the next tick is due.
    void Wait() {
        if (due_ > clock_.Now()) clock_.Sleep(due_ - clock_.Now());
        due_ += period_;
    }
    // After the tick's work: the next deadline, or at once after an overrun.
    void Done() {
        if (due_ < clock_.Now()) due_ = clock_.Now();
    }
    // How long until the next tick is due; zero when it is.
    Duration Left() const { return due_ > clock_.Now() ? due_ - clock_.Now() : Duration{0}; }
    // The timer set anew with `period`: due one period from now.
    void Restart(Duration period) {
        period_ = period;
        due_ = clock_.Now() + period;
    }

private:
    Clock& clock_;
    Duration period_;
    TimePoint due_;
};

}  // namespace base
