#pragma once
// The self-test sequence as an operation: one step per tick, each sending at
// most one command byte (two at step 2) and reading at most one reply, the
// report's lines edited as the steps go. Tavik's window runs it on timer 101
// and shows the report in its list; `kvz selftest` runs it on its own loop and
// keeps the report as lines.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "journal/journal.h"
#include "link/bridge.h"
#include "selftest/power_limits.h"

namespace selftest {

class SelfTestRun {
public:
    // step() values besides the steps 1 to 32.
    static constexpr int kIdle = 0;
    static constexpr int kFinished = 33;
    static constexpr int kFailed = -1;
    static constexpr int kIdleIntervalMs = 200;

    // Where a failed test stopped: the step, the item's line as it was pending
    // ("     - 输出3V"), the heading of its checks, and whether the programmer
    // gave no reply at all.
    struct Failure {
        int step = 0;
        std::string item;
        bool noReply = false;
        const char* group = "";
    };

    // What the timer does after a step.
    enum class Next {
        Same,     // ticks on at its pace
        Restart,  // set anew at `interval()`
        Failed,   // the test failed (`failure`); the timer set anew at `interval()`
        AllDone,  // every item done, the programmer held in reset: `Release()` next
    };

    SelfTestRun(plink::Bridge& bridge, plink::BridgeHandle& handle, const PowerLimits& limits);

    // Start: step 1, and the test's record begun for `origin`: the one attached
    // programmer's line, serial number and port.
    void Begin(const journal::Origin& origin, base::Clock& clock);
    Next Step();
    // After AllDone (and the operator told): the programmer's lines released.
    void Release();
    // The measured states whose values are out of their limits, in PowerState order.
    std::vector<PowerState> OutOfLimits() const;
    // Ends the record of the test under way (none: nothing). False when it could
    // not be written (`journalWhy`).
    bool EndRecord(int code, const std::string& text);

    // The report's edits, as the window's list makes them.
    std::function<void(int row, const std::string&text)> insert, replace;
    std::function<void(int row)> scrollTo, markRed;

    int step = kIdle;
    int interval() const { return interval_; }
    uint8_t commandByte = 0;     // last byte sent
    uint8_t replyByte = 0;       // last byte received
    uint32_t transferCount = 0;  // bytes of the last transfer
    std::array<std::optional<uint8_t>, kPowerStates> measured;
    std::optional<Failure> failure;
    // A record could not be written: why (the flag is the caller's to clear).
    bool journalLost = false;
    std::string journalWhy;

private:
    void Send(uint8_t command);
    bool Receive();
    Next Restart(int intervalMs);
    Next PowerStep(PowerState state, const char* text, const char* next, uint8_t command,
                   bool restart);
    Next EraseStep();
    Next ScanStep();
    Next FinalStep();
    Next Fail(int row, const std::string& item, const char* group, bool noReply, int intervalMs);
    void Insert(int row, const std::string& text) { insert(row, text); }
    void Replace(int row, const std::string& text) { replace(row, text); }
    void ScrollTo(int row) { scrollTo(row); }

    plink::Bridge& bridge_;
    plink::BridgeHandle& handle_;
    const PowerLimits& limits_;
    int interval_ = kIdleIntervalMs;
    std::optional<journal::Entry> record_;
};

}  // namespace selftest
