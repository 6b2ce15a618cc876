#pragma once
// What the commands that drive a window through a host without a screen share:
// Ctrl-C turned into the window's Cancel, the file dialog answered from the
// command line, and the progress of a long run on stderr.
#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "operations/console_state.h"
#include "operations/load_progress.h"
#include "operations/offline_load.h"
#include "ui/headless_host.h"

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

// The file dialog (to open, or to save) answers with the file of the command line
// once; when the window asks again, the file was refused and the operator gives up.
// No file: the dialog is cancelled at once. The host's own messages go to stderr,
// unless `quiet` is given and set.
class CommandHost : public ui::HeadlessHost {
public:
    enum class Asks { Open, Save };
    CommandHost(base::Clock& clock, base::Operator& op, std::ostream& err, Asks asks,
                std::optional<std::string> file, const bool* quiet = nullptr);
    std::optional<std::string> ChooseFileToOpen(const ui::FileChoice& choice) override;
    std::optional<std::string> ChooseFileToSave(const ui::FileChoice& choice) override;
    bool FileRefused() const { return asked_ > 1; }

private:
    std::optional<std::string> Answer();

    Asks asks_;
    std::optional<std::string> file_;
    int asked_ = 0;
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
                                         console::ConsoleState& console, LoadingProgress& progress,
                                         int headerRetryLimit);

}  // namespace cli
