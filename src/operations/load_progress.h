#pragma once
// Where the Loading dialog's transfer stands: what its next tick does, and how
// many pages are still to be sent once the load header told how many there are.
#include <cstdint>

namespace operations {

struct LoadProgress {
    enum class Phase {
        Convert,  // the S-record file into the page image
        Header,   // the load header, repeated until the programmer answers
        Pages,    // one page packet a tick (two off-line)
        Finish,   // the programmer's verdict on the whole load
    };

    Phase phase = Phase::Convert;
    uint32_t total = 0;      // pages of the image, known from the header on
    uint32_t remaining = 0;  // pages still to send

    // The page count is known: the header was accepted.
    bool Counted() const { return phase == Phase::Pages || phase == Phase::Finish; }
    uint32_t Sent() const { return total - remaining; }

    // The header was accepted: `pages` to send, none at all goes to the verdict.
    void Start(uint32_t pages) {
        total = remaining = pages;
        phase = pages == 0 ? Phase::Finish : Phase::Pages;
    }
    // One page packet went out.
    void PageSent() {
        if (remaining != 0 && --remaining == 0) phase = Phase::Finish;
    }
};

}  // namespace operations
