#pragma once
// Erase-Program-Verify from the programmer's store, as the gang run drives it:
// 'S' after taking the link, then a look per timer tick at what the programmer
// has sent since.
#include <cstdint>

#include "link/link_control.h"

namespace plink {

// Polls for ready and for a pending error on each look.
inline constexpr int kEpvReadyPolls = 2;
// The most progress bytes taken in one look; only the last one counts.
inline constexpr uint32_t kMaxProgressRead = 128;

// 'L' with "take" in one write, then 'S' in a write of its own; true when both
// went out. Nothing is read: the progress comes on later looks.
[[nodiscard]] bool StartEpv(Link& link, BridgeHandle handle);

enum class EpvPoll {
    NothingYet,    // busy, or no byte waiting (or the queue could not be checked)
    ErrorPending,  // the programmer holds an error code (not fetched yet)
    ReadFailed,    // bytes were waiting but the read failed or brought none
    Erasing,       // the last byte was kEpvErasing
    Percent,       // the last byte, in `percent`: a percentage, kEpvDone at the end
};
struct EpvProgress {
    EpvPoll poll = EpvPoll::NothingYet;
    uint8_t percent = 0;  // with Percent
    bool Done() const;
};

// One look: ready (2 polls), error check (2 polls), the receive queue, then one
// read of what waits (at most kMaxProgressRead bytes).
[[nodiscard]] EpvProgress PollEpvProgress(Link& link, BridgeHandle handle);

}  // namespace plink
