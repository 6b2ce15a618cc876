#pragma once
// What the commands that run an operation on their own loop share: Ctrl-C turned
// into the operation's Cancel, the transfer driven on the command's clock, and the
// progress of a long run on stderr.
#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "operations/console_state.h"
#include "operations/load_progress.h"
#include "operations/offline_load.h"

namespace cli {

// Ctrl-C (or SIGTERM) while it lives sets Interrupted(); the commands turn it into
// the window's Cancel between two ticks, so the programmer is reset.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    static bool Interrupted();

private:
    struct sigaction previous_ {};
    struct sigaction previousTerm_ {};
};

// True when the command's stderr is the process's and a terminal: progress is
// then redrawn in place.
bool StderrIsTerminal(const Context& ctx);

// One progress line on stderr: redrawn in place on a terminal (ended by Close
// before anything else is printed), whole "kvz: " lines otherwise.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
    bool terminal() const { return terminal_; }
    void Redraw(const std::string& text);
    void Print(const std::string& text);
    void Close();

private:
    std::ostream& err_;
    bool terminal_;
    bool drawn_ = false;
};

// The pages the Loading dialog has sent: a bar on a terminal, a line every tenth
// otherwise. `fromStart` also prints the line of 0% and of a transfer of no pages.
class LoadingProgress {
public:
    LoadingProgress(std::ostream& err, bool terminal, bool fromStart)
        : line_(err, terminal), fromStart_(fromStart) {}
    // `remain`: the remaining-time text so far; "" before the first estimate.
    void Show(const operations::LoadProgress& progress, const std::string& remain);
    void Close() { line_.Close(); }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    ProgressLine line_;
    bool fromStart_;
    uint32_t lastSent_ = kNone;
    uint32_t lastTenth_ = 0;
    std::string lastRemain_;
};

// The transfer of an operation on the command's clock, as the Loading dialog's
// timer would run it, with its progress on `progress`; Ctrl-C (or SIGTERM) cancels
// it between two ticks and resets the programmer. kvz says the ending from the
// operation's outcome.
operations::TransferRunner ClockTransfer(Context& ctx, plink::Link& link,
                                         operations::ConsoleState& console,
                                         LoadingProgress& progress, int headerRetryLimit);

}  // namespace cli
