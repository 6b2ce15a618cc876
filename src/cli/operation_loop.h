#pragma once
// What the commands that run an operation on their own loop share: Ctrl-C turned
// into the operation's Cancel, the transfer driven on the command's clock, and the
// progress of a long run on stderr.
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// True when the command's stderr is a terminal: progress is then redrawn in
// place.
bool StderrIsTerminal(const Context& ctx);

// The progress of several programmers at once on a terminal: a row each, under
// the messages printed meanwhile, each row redrawn in place. Thread-safe: the
// programmers' threads draw their rows and print their lines through it.
class ProgressBoard {
public:
    ProgressBoard(std::ostream& err, std::mutex& mutex, std::vector<std::string> labels);
    void Update(size_t row, const std::string& text);
    // A whole line (ending in '\n') printed above the board.
    void Message(const std::string& line);
    // The rows stay as last drawn; what follows is printed below them.
    void Close();

private:
    void Draw();
    std::ostream& err_;
    std::mutex& mutex_;
    std::vector<std::string> labels_, rows_;
    bool drawn_ = false, closed_ = false;
};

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
    // As a row of `board` (which stands for the terminal).
    LoadingProgress(ProgressBoard& board, size_t row, std::ostream& err, bool fromStart)
        : line_(err, true), fromStart_(fromStart), board_(&board), row_(row) {}
    // The command's own line, or its row when it runs beside others.
    static LoadingProgress For(Context& ctx, bool terminal, bool fromStart) {
        if (ctx.progressBoard)
            return LoadingProgress(*ctx.progressBoard, ctx.progressRow, ctx.err, fromStart);
        return LoadingProgress(ctx.err, terminal, fromStart);
    }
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
    ProgressBoard* board_ = nullptr;
    size_t row_ = 0;
};

// The transfer of an operation on the command's clock, as the Loading dialog's
// timer would run it, with its progress on `progress`; Ctrl-C (or SIGTERM) cancels
// it between two ticks and resets the programmer. kvz says the ending from the
// operation's outcome.
operations::TransferRunner ClockTransfer(Context& ctx, plink::Link& link,
                                         operations::ConsoleState& console,
                                         LoadingProgress& progress, int headerRetryLimit);

}  // namespace cli
