#pragma once
// Several programmers driven at once by one command (kvz load and kvz program
// with --programmers): each through a session, host, link state and operator of
// its own, on a thread of its own, so that the console's own blocking steps run
// unchanged for each, every one paced by its own deadline timer and asleep
// between its ticks. What a programmer prints on stderr is prefixed with its
// line number, line by line.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "cli/programmer_list.h"
#include "cli/session.h"
#include "formats/page_image.h"

namespace cli {

// Whole lines to a shared stream, each after a prefix, under a shared mutex.
class PrefixedLines final : public std::streambuf {
public:
    PrefixedLines(std::ostream& to, std::mutex& mutex, std::string prefix)
        : to_(to), mutex_(mutex), prefix_(std::move(prefix)) {}
    ~PrefixedLines() override { Flush(); }
    void Flush();

protected:
    int overflow(int c) override;
    int sync() override;

private:
    std::ostream& to_;
    std::mutex& mutex_;
    std::string prefix_;
    std::string line_;
};

// The operator of one programmer: the terminal's, never asking (several at once
// can not share the keyboard: --yes answers, otherwise the question is refused);
// keeps the first line of the last error or warning as the programmer's reason.
class SlotOperator final : public base::Operator {
public:
    SlotOperator(std::ostream& err, bool yes) : cli_(err, yes, false) {}
    base::Answer MessageBox(const base::Message& message) override;
    const std::string& lastProblem() const { return lastProblem_; }

private:
    CliOperator cli_;
    std::string lastProblem_;
};

// One programmer of the list.
struct Slot {
    Slot(Context& parent, const FoundProgrammer& listed, std::mutex& errMutex);
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    FoundProgrammer listed;  // as the list resolved it, not opened
    PrefixedLines errLines;
    std::ostream err;
    std::ostringstream out;  // unused: results are printed in list order at the end
    // A virtual clock (tests) is one timeline its sleeps move: each programmer
    // runs on a copy of it, so that no one's wait is cut short by another's.
    std::unique_ptr<base::VirtualClock> ownClock;
    SlotOperator op;
    Context ctx;
    std::unique_ptr<Session> session;
    int exit = kFailed;
    std::string reason;  // why it failed, for the summary
};

using Slots = std::vector<std::unique_ptr<Slot>>;

// Makes a slot per programmer that LIST names, in its order, after every check
// that needs no programmer opened: kOk, or an exit code after saying why.
int MakeSlots(Context& ctx, const std::string& who, const ProgrammerList& list,
              std::mutex& errMutex, Slots& slots);

// Runs `step` for every slot (and its index), a thread each, and waits for them all; a virtual
// clock of the command is then where the slowest left its copy.
void RunSideBySide(Context& ctx, Slots& slots, const std::function<void(Slot&, size_t)>& step);

// The file's one conversion for every programmer of a run, made once the header
// check passed: its page image in the data folder (`imagePath`), or nothing
// after telling stderr why (`who` as "kvz load"). The caller holds the
// InterruptGuard and keeps the image locked through the run.
std::optional<formats::PreparedImage> PrepareSharedImage(Context& ctx, const std::string& who,
                                                         const std::string& file,
                                                         const std::string& imagePath);

// Another reader of the page image `made` (held locked by the caller for the
// whole run), read back whole and checked to be that image.
formats::Result<formats::PreparedImage> ShareImage(const std::string& imagePath,
                                                   const formats::PreparedImage& made);

// The same image's contents without a reader, for the checks of a file's pages
// against every programmer's memory map before any is written.
formats::Result<formats::PreparedImage> ImageContentsOf(const formats::PreparedImage& made);

// Names every failed programmer with its reason on stderr; the exit of the whole
// run: 0 when every one succeeded, the common exit when all that failed agree,
// otherwise 1.
int SummarizeSlots(Context& ctx, const std::string& who, const Slots& slots);

}  // namespace cli
