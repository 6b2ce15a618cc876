/*
 * Runs on the steady clock, which changes to the wall clock do not move; sleeps of zero or less
 * return at once.
 */
#include "base/clock.h"

#include <thread>

namespace base {

TimePoint SteadyClock::Now() const {
    return std::chrono::duration_cast<TimePoint>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::Sleep(Duration d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

}  // namespace base
