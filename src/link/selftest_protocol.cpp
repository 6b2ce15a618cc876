/*
 * Opens the bridge for a self-test and moves single command and reply bytes, keeping no state
 * between calls.
 */
#include "link/selftest_protocol.h"

namespace plink {

int OpenForSelfTest(Bridge& bridge, uint32_t index, BridgeHandle& handle) {
    const int opened = bridge.BridgeOpen(index, handle);
    if (opened != kBridgeSuccess) {
        // Overwrites whatever a failed open left in the handle.
        handle = kNoHandle;
        return opened;
    }
    bridge.BridgeSetTimeouts(kTestTimeoutMs, kTestTimeoutMs);
    bridge.BridgeSetBaudRate(handle, kTestBaudRate);
    bridge.BridgeSetLineControl(handle, kLineControl8N1);
    HoldInReset(bridge, handle);
    return opened;
}

bool SendTestCommand(Bridge& bridge, BridgeHandle handle, uint8_t command) {
    uint32_t written = 0;
    return bridge.BridgeWrite(handle, &command, 1, written) == kBridgeSuccess && written == 1;
}

bool ReadTestReply(Bridge& bridge, BridgeHandle handle, uint8_t& reply) {
    uint8_t byte = 0;
    uint32_t got = 0;
    // A successful call with no byte counts as a missing reply, and the caller's value stays
    // unchanged.
    if (bridge.BridgeRead(handle, &byte, 1, got) != kBridgeSuccess || got != 1) return false;
    reply = byte;
    return true;
}

}  // namespace plink
