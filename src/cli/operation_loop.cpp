#include "cli/operation_loop.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "operations/page_transfer.h"

namespace cli {

namespace {
volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnCommandInterrupt(int) {
    interrupted = 1;
}
}  // namespace

InterruptGuard::InterruptGuard() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnCommandInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &previous_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool InterruptGuard::Interrupted() {
    return interrupted != 0;
}

bool StderrIsTerminal(const Context& ctx) {
    return &ctx.err == &std::cerr && ::isatty(STDERR_FILENO) != 0;
}

void ProgressLine::Redraw(const std::string& text) {
    err_ << "\r" << text << std::flush;
    drawn_ = true;
}

void ProgressLine::Print(const std::string& text) {
    err_ << "kvz: " << text << "\n";
}

void ProgressLine::Close() {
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
    const uint32_t percent = total ? sent * 100 / total : 100;
    if (line_.terminal()) {
        if (sent == lastSent_ && remain == lastRemain_) return;
        constexpr uint32_t kWidth = 30;
        const uint32_t filled = total ? sent * kWidth / total : kWidth;
        line_.Redraw("[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                     std::to_string(sent) + "/" + std::to_string(total) + " pages  " + remain +
                     "   ");
    } else if (percent / 10 != lastTenth_ || (fromStart_ && lastSent_ == kNone)) {
        line_.Print(std::to_string(percent) + "% (" + std::to_string(sent) + "/" +
                    std::to_string(total) + " pages)" +
                    (remain.rfind("Remain time:", 0) == 0 ? ", " + remain : ""));
    }
    lastSent_ = sent;
    lastRemain_ = remain;
    lastTenth_ = percent / 10;
}

operations::TransferRunner ClockTransfer(Context& ctx, plink::Link& link,
                                         operations::ConsoleState& console,
                                         LoadingProgress& progress, int headerRetryLimit) {
    return [&ctx, &link, &console, &progress, headerRetryLimit](formats::PreparedImage image) {
        operations::PageTransfer transfer(link, console.CurrentProgrammer, console.OfflineMode,
                                          std::move(image));
        transfer.headerRetryLimit = headerRetryLimit;
        operations::DriveTransfer(transfer, *ctx.clock, &InterruptGuard::Interrupted, [&] {
            if (transfer.headerSent()) console.loadedIdText = transfer.loadedIdText();
            progress.Show(transfer.progress(), transfer.remainText());
        });
        progress.Close();
        transfer.Conclude();
        return operations::TransferDone{transfer.ending(), transfer.ToOutcome()};
    };
}

}  // namespace cli
