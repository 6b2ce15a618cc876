/*
 * Drives a transfer on the command's own loop and reports its progress on stderr. The runner polls
 * a flag that the signal handler sets, shows progress while the transfer is driven, and concludes
 * it before handing back the ending and outcome. Progress is drawn either on a line of its own or
 * as a row of a board, whose public calls lock a mutex supplied from outside so that threads can
 * share the terminal. The interrupt flag is one for the whole process, not one per guard.
 */
#include "cli/operation_loop.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "operations/page_transfer.h"

namespace cli {

namespace {
// A signal handler may portably write only a few kinds of object, and volatile sig_atomic_t is one
// of them.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnCommandInterrupt(int) {
    interrupted = 1;
}
}  // namespace

InterruptGuard::InterruptGuard() {
    // Cleared before the handlers go in: a signal left from an earlier guard must not cancel this
    // run, and clearing later could lose a new one.
    interrupted = 0;
    // sa_flags stays 0, without SA_RESTART, so a blocking system call hit by a signal may fail
    // with EINTR instead of carrying on.
    struct sigaction action {};
    action.sa_handler = OnCommandInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
}

// Puts back the handlers that the constructor saved, so nested guards must end in reverse order.
// The flag is not cleared: Interrupted() keeps its answer until the next guard is made.
InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &previous_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool InterruptGuard::Interrupted() {
    return interrupted != 0;
}

bool StderrIsTerminal(const Context& ctx) {
    return ctx.errTerminal;
}

void ProgressLine::Redraw(const std::string& text) {
    // The carriage return clears nothing, so the end of a longer earlier text would remain;
    // LoadingProgress adds three blanks for this.
    err_ << "\r" << text << std::flush;
    drawn_ = true;
}

void ProgressLine::Print(const std::string& text) {
    err_ << "kvz: " << text << "\n";
}

void ProgressLine::Close() {
    // Only a drawn line needs ending, so calling this again prints nothing more.
    if (drawn_) err_ << "\n";
    drawn_ = false;
}

void LoadingProgress::Show(const operations::LoadProgress& progress,
                           const std::string& remainSoFar) {
    if (!progress.Counted()) return;
    const uint32_t total = progress.total;
    if (total == 0 && !fromStart_) return;
    const uint32_t sent = progress.Sent();
    // What the Loading dialog shows until its first estimate.
    const std::string remain =
        remainSoFar.empty() ? std::string("Wait for prepare load data...") : remainSoFar;
    // Rounded down: 5 of 8 pages is 62%. A transfer of no pages counts as 100%.
    const uint32_t percent = total ? sent * 100 / total : 100;
    if (line_.terminal()) {
        if (sent == lastSent_ && remain == lastRemain_) return;
        // A row of a board shares the terminal's width with the line number.
        const uint32_t width = board_ ? 20 : 30;
        // With 50 of 200 pages and a width of 30, 7 cells are filled and 23 are dots. `sent` must
        // not exceed `total`, or width - filled wraps round to a huge length.
        const uint32_t filled = total ? sent * width / total : width;
        const std::string text = "[" + std::string(filled, '#') + std::string(width - filled, '.') +
                                 "] " + std::to_string(sent) + "/" + std::to_string(total) +
                                 " pages  " + remain;
        if (board_)
            board_->Update(row_, text);
        else
            line_.Redraw(text + "   ");
    } else if (percent / 10 != lastTenth_ || (fromStart_ && lastSent_ == kNone)) {
        // Of 40 pages, 3 make 7% and print nothing, while 4 make 10% and a line. lastTenth_ starts
        // at 0, so the first 0% line depends on fromStart_, and lastSent_ leaving kNone keeps it
        // to one.
        line_.Print(std::to_string(percent) + "% (" + std::to_string(sent) + "/" +
                    std::to_string(total) + " pages)" +
                    (remain.rfind("Remain time:", 0) == 0 ? ", " + remain : ""));
    }
    lastSent_ = sent;
    lastRemain_ = remain;
    lastTenth_ = percent / 10;
}

// rows_ takes its size from the member labels_, which is declared before it and so already filled;
// the parameter has been moved from by then.
ProgressBoard::ProgressBoard(std::ostream& err, std::mutex& mutex, std::vector<std::string> labels)
    : err_(err), mutex_(mutex), labels_(std::move(labels)), rows_(labels_.size()) {}

// "\x1b[NA": the cursor N lines up; "\x1b[K": the rest of the line cleared.
void ProgressBoard::Draw() {
    // The callers already hold mutex_, which cannot be locked twice by one thread. The first
    // drawing has no rows above it to go back over.
    if (drawn_ && !rows_.empty()) err_ << "\x1b[" << rows_.size() << "A";
    for (size_t i = 0; i < rows_.size(); ++i) err_ << "\r" << labels_[i] << rows_[i] << "\x1b[K\n";
    err_ << std::flush;
    drawn_ = true;
}

void ProgressBoard::Update(size_t row, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (row >= rows_.size() || rows_[row] == text) return;
    // Stored before any drawing, because Draw prints from rows_.
    rows_[row] = text;
    if (closed_) return;
    if (!drawn_) {
        Draw();
        return;
    }
    // Only the row that changed: up to it, redrawn, back below the board.
    const size_t up = rows_.size() - row;
    // Between calls the cursor rests on the line below the board, so row 1 of three is two lines
    // up, and the same two lead back down.
    err_ << "\x1b[" << up << "A\r" << labels_[row] << text << "\x1b[K\x1b[" << up << "B\r"
         << std::flush;
}

void ProgressBoard::Message(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!drawn_ || closed_) {
        err_ << line << std::flush;
        return;
    }
    // Above the board ("\x1b[J" clears it): the line, then the board again.
    err_ << "\x1b[" << rows_.size() << "A\r\x1b[J" << line;
    // Makes Draw start at the cursor, below the new line, instead of moving up over it.
    drawn_ = false;
    Draw();
}

void ProgressBoard::Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
}

operations::TransferRunner ClockTransfer(Context& ctx, plink::Link& link,
                                         operations::ConsoleState& console,
                                         LoadingProgress& progress, int headerRetryLimit) {
    // Everything but the retry limit is captured by reference, so the runner must not outlive
    // these objects.
    return [&ctx, &link, &console, &progress, headerRetryLimit](formats::PreparedImage image) {
        operations::PageTransfer transfer(link, console.CurrentProgrammer, console.OfflineMode,
                                          std::move(image));
        transfer.headerRetryLimit = headerRetryLimit;
        operations::DriveTransfer(transfer, *ctx.clock, &InterruptGuard::Interrupted, [&] {
            if (transfer.headerSent()) console.loadedIdText = transfer.loadedIdText();
            progress.Show(transfer.progress(), transfer.remainText());
        });
        // The drawn line is ended first, then the transfer concluded, and only after that are its
        // ending and outcome read.
        progress.Close();
        transfer.Conclude();
        return operations::TransferDone{transfer.ending(), transfer.ToOutcome()};
    };
}

}  // namespace cli
