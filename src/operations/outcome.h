#pragma once
// How an operation ended, in terms the window shows and kvz reports without
// reading a message box: what kind of ending, the programmer's own code when it
// gave one, the reason in words, and whether anything was written.
#include <cstdint>
#include <string>

namespace operations {

enum class Ending {
    Succeeded,     // done as asked
    Refused,       // checked and refused before anything was written (file, product, range, ...)
    Failed,        // the programmer or the target failed; what was written may be incomplete
    NoProgrammer,  // the programmer did not answer, or went away
    Cancelled,     // stopped by the operator (Cancel, Ctrl-C)
};

struct Outcome {
    Ending ending = Ending::Failed;
    uint8_t programmerError = 0;  // the programmer's error code when it gave one; 0 otherwise
    std::string reason;           // what failed and what to do; empty on success
    bool wrote = false;           // the programmer's store or the target was written to
    bool Succeeded() const { return ending == Ending::Succeeded; }
};

}  // namespace operations
