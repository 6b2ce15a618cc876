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

}  // namespace base
