#pragma once
// Several programmers driven at once by one command (kvz load and kvz program
// with --programmers): one operation run side by side, each programmer through a
// session, link state and operator of its own, on a thread of its own, every one
// paced by its own clock and asleep between its ticks. The device list is read
// once for the command; the file is checked and converted once for all. What a
// programmer prints on stderr is prefixed with its line number, line by line.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/operator.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "cli/json.h"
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
    // On a terminal the lines go above the run's progress board.
    void PrintAbove(ProgressBoard* board) { board_ = board; }

protected:
    int overflow(int c) override;
    int sync() override;

private:
    std::ostream& to_;
    std::mutex& mutex_;
    std::string prefix_;
    std::string line_;
    ProgressBoard* board_ = nullptr;
};

// The operator of one programmer: the terminal's, never asking (several at once
// can not share the keyboard: --yes answers, otherwise the question is refused).
class SlotOperator final : public base::Operator {
public:
    SlotOperator(std::ostream& err, bool yes) : cli_(err, yes, false) {}
    base::Answer MessageBox(const base::Message& message) override {
        return cli_.MessageBox(message);
    }

private:
    CliOperator cli_;
};

// One programmer of the list.
struct Slot {
    Slot(Context& parent, const FoundProgrammer& listed, std::mutex& errMutex);
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    size_t index = 0;        // in the list's order
    FoundProgrammer listed;  // as the list resolved it, not opened
    PrefixedLines errLines;
    std::ostream err;
    std::ostringstream out;  // unused: results are printed in list order at the end
    // A virtual clock (tests) is one timeline its sleeps move: each programmer
    // runs on a copy of it, so that no one's wait is cut short by another's.
    std::unique_ptr<base::VirtualClock> ownClock;
    SlotOperator op;
    Context ctx;
    // Opens the devices of the command's one list (OpenNamed counts no device again).
    std::unique_ptr<Session> session;
    int exit = kFailed;
    std::string reason;  // why it failed, for the summary
};

using Slots = std::vector<std::unique_ptr<Slot>>;

// Makes a slot per programmer that LIST names, in its order, after every check
// that needs no programmer opened, each with a session on the devices listed once
// here: kOk, or an exit code after saying why.
int MakeSlots(Context& ctx, const std::string& who, const ProgrammerList& list,
              std::mutex& errMutex, Slots& slots);

// Runs `step` for every slot, a thread each, and waits for them all; a virtual
// clock of the command is then where the slowest left its copy.
void RunSideBySide(Context& ctx, Slots& slots, const std::function<void(Slot&)>& step);

// An operation that writes a file's image into several programmers, as the
// runner below drives it. The command keeps what each slot needs by its index.
struct SideBySideOperation {
    std::string who;       // "kvz load"
    std::string noneDone;  // "nothing was loaded into any programmer"
    std::string doneWord;  // "loaded": the closing count on a terminal
    // Checks of the whole list once LIST is resolved, before any programmer is
    // opened (board IDs by line): kOk, or an exit code after saying why. Optional.
    std::function<int(const Slots&)> listed;
    // Opens and prepares the slot's programmer (its session is made): kOk, or an
    // exit code after saying why.
    std::function<int(Slot&)> open;
    // The file's image against the slot's product: the refusal, or nothing.
    std::function<std::optional<base::Message>(Slot&, const formats::PreparedImage&)> check;
    // The operation with the slot's own reader of the image: sets the slot's
    // exit and reason; the slot's programmer is released after it.
    std::function<void(Slot&, formats::PreparedImage)> run;
    // Its result on stdout: a line, and with --json an object of the results' array.
    std::function<std::string(Slot&)> result;
    std::function<Json(Slot&)> json;
    // Releases the slot's programmer, when it is open.
    std::function<void(Slot&)> close;
};

// Called on a programmer's thread just before it reads the run's page image, with
// its index in the list: where a test replaces the image. Empty: nothing.
extern std::function<void(size_t index)> beforeImageRead;

// Every programmer of LIST: all opened and prepared side by side, the file
// checked and converted once and checked against every one, before anything is
// sent to any of them; then the operation on each, side by side; the results in
// the list's order; each failed one named with its reason. The exit of the run.
int RunOnProgrammers(Context& ctx, const ProgrammerList& list, const std::string& file,
                     const SideBySideOperation& operation);

// Names every failed programmer with its reason on stderr; the exit of the whole
// run: 0 when every one succeeded, the common exit when all that failed agree,
// otherwise 1.
int SummarizeSlots(Context& ctx, const std::string& who, const Slots& slots);

}  // namespace cli
