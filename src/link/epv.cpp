/*
 * Starts an Erase-Program-Verify run and follows it without waiting for its end. StartEpv only
 * sends; each PollEpvProgress then checks ready, pending error and receive queue, in that order,
 * and reports from the last byte it reads.
 */
#include "link/epv.h"

#include <algorithm>
#include <array>

#include "link/commands.h"

namespace plink {

bool StartEpv(Link& link, BridgeHandle handle) {
    return WriteLinkMode(link, handle, kLinkTake) && WriteBytes(link, handle, {kCmdStartEpv});
}

bool EpvProgress::Done() const {
    return poll == EpvPoll::Percent && percent == kEpvDone;
}

EpvProgress PollEpvProgress(Link& link, BridgeHandle handle) {
    if (!WaitModemStatus(link, handle, kBusyBit, kEpvReadyPolls)) return {EpvPoll::NothingYet};
    if (WaitModemStatus(link, handle, kErrorBit, kEpvReadyPolls)) return {EpvPoll::ErrorPending};
    uint32_t waiting = 0, queueStatus = 0;
    if (link.bridge.BridgeCheckRxQueue(handle, waiting, queueStatus) != kBridgeSuccess ||
        waiting == 0) {
        return {EpvPoll::NothingYet};
    }
    std::array<uint8_t, kMaxProgressRead> bytes{};
    uint32_t got = 0;
    if (link.bridge.BridgeRead(handle, bytes.data(), std::min(waiting, kMaxProgressRead), got) !=
            kBridgeSuccess ||
        got == 0) {
        return {EpvPoll::ReadFailed};
    }
    // Earlier bytes are dropped: 10, 20, 35 in one read reports 35.
    const uint8_t last = bytes[got - 1];
    // 0x65 is 101, one above the highest percentage, so the two can not be confused.
    if (last == kEpvErasing) return {EpvPoll::Erasing};
    return {EpvPoll::Percent, last};
}

}  // namespace plink
