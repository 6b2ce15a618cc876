#pragma once
// The programmer's self-test commands as the self-test tool sends them: one
// command byte per step, at most one reply byte, and the reset line that holds
// the programmer still outside a test. The busy bit is not polled; the caller
// paces the steps with its timer, so each reply is read once, within the read
// time-out, and is either there or missing.
#include <cstdint>

#include "link/bridge.h"
#include "link/link_control.h"

namespace plink {

enum SelfTestCommand : uint8_t {
    kTestOpen = 'T',   // opens the sequence; no reply
    kTestPower = 'P',  // next power output state: 3 V, 5 V, no output; reply: the measured voltage
    kTestFlash =
        'F',  // first: full erase of the on-board flash; then the next 64 KB range; reply: 0 passed
    kTestLamp = 'L',     // next lamp pattern; no reply
    kTestDisplay = 'S',  // next display pattern; no reply
};

// What the self-test tool sets after each open.
inline constexpr uint32_t kTestTimeoutMs = 500;
inline constexpr uint32_t kTestBaudRate = kCommandBaudRate;

// Opens device `index`, sets the 500 ms time-outs, 1000000 baud and 8N1, and
// raises the reset line, which holds the programmer until the test starts.
// Returns the result of BridgeOpen; `handle` is no handle unless it succeeded.
// The settings' own results are not looked at: a programmer that did not take
// them answers no reply later, which the sequence reports.
[[nodiscard]] int OpenForSelfTest(Bridge& bridge, uint32_t index, BridgeHandle& handle);

// One command byte in one BridgeWrite; true when it went out.
[[nodiscard]] bool SendTestCommand(Bridge& bridge, BridgeHandle handle, uint8_t command);

// One BridgeRead of one byte; true when the call succeeded and brought exactly
// that byte, which is then in `reply`.
[[nodiscard]] bool ReadTestReply(Bridge& bridge, BridgeHandle handle, uint8_t& reply);

}  // namespace plink
