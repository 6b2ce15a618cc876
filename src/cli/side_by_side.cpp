/*
 * Runs one operation on several programmers at the same time, with a thread, a session and an
 * output of its own for each. RunOnProgrammers leads: it makes the slots, opens them all, converts
 * the file once, checks the image against every slot, and only then starts the runs. Until that
 * point a single failure ends the whole run; afterwards a failure stays with its own slot. The
 * threads share the error stream, guarded by one mutex or drawn through a progress board, and
 * PrefixedLines sends them whole lines. Results and the common exit code are put together after
 * the threads have joined.
 */
#include "cli/side_by_side.h"

#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>
#include <utility>

#include "cli/operation_loop.h"
#include "formats/srecord_reader.h"
#include "operations/console_state.h"
#include "operations/offline_load.h"

namespace cli {

// Sends out what has gathered, ended with a line end if it has none: "done" with the prefix "[03]
// " becomes the line "[03] done".
void PrefixedLines::Flush() {
    if (line_.empty()) return;
    const std::string whole = prefix_ + line_ + (line_.back() == '\n' ? "" : "\n");
    line_.clear();
    // With a board attached the line goes through it, so that the redrawn rows and the messages do
    // not overwrite each other.
    if (board_) {
        board_->Message(whole);
        return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    to_ << whole << std::flush;
}

int PrefixedLines::overflow(int c) {
    // End of file carries no character; any value other than eof tells the stream that nothing
    // failed.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    // A redrawn progress line starts again with "\r": here each is a line of its own.
    if (c == '\r') {
        // A "\r" at the start of a line has nothing to send, so "\r10%\r20%\n" gives two lines and
        // no empty one.
        Flush();
        return c;
    }
    line_.push_back(static_cast<char>(c));
    if (c == '\n') Flush();
    return c;
}

int PrefixedLines::sync() {
    return 0;  // whole lines only; the rest goes out at the next line end
}

namespace {
std::string PrefixOf(int line) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[%02d] ", line);
    return prefix;
}
}  // namespace

Slot::Slot(Context& parent, const FoundProgrammer& programmer, std::mutex& errMutex)
    : listed(programmer),
      errLines(parent.err, errMutex, PrefixOf(programmer.line)),
      err(&errLines),
      op(err, parent.yes),
      ctx(parent.Part(out, err)) {
    // Its lines are prefixed, never redrawn; no slot reads standard input.
    ctx.in = nullptr;
    ctx.errTerminal = false;
    ctx.json = parent.json;
    ctx.op = &op;
    // A virtual clock is not shared between slots: each gets its own, moved on by the shared time,
    // so that a simulated wait in one thread does not add to the time of the others. RunSideBySide
    // brings the shared clock up to date.
    if (auto* shared = dynamic_cast<base::VirtualClock*>(parent.clock)) {
        ownClock = std::make_unique<base::VirtualClock>();
        ownClock->Advance(shared->Now());
        ctx.clock = ownClock.get();
    }
}

int MakeSlots(Context& ctx, const std::string& who, const ProgrammerList& list,
              std::mutex& errMutex, Slots& slots) {
    slots.clear();
    std::shared_ptr<const DeviceList> listed;
    {
        // The probing session ends with this block, before the slots make theirs; the list it read
        // lives on in `listed`.
        Session probe(ctx);
        if (const int r = probe.ListDevices(listed); r != kOk) return r;
    }
    std::vector<FoundProgrammer> chosen;
    if (const int r = ResolveProgrammerList(ctx.err, who, list, listed->found, chosen); r != kOk)
        return r;
    for (const auto& p : chosen) {
        slots.push_back(std::make_unique<Slot>(ctx, p, errMutex));
        // The slot's place in `slots`, the first being 1 - 1 = 0. It also selects the slot's exit
        // code on opening and its row on the board.
        slots.back()->index = slots.size() - 1;
        // The session keeps a reference to the slot's context. Slots are held by pointer, so that
        // context stays in place while the vector grows.
        slots.back()->session = std::make_unique<Session>(slots.back()->ctx, listed);
    }
    return kOk;
}

// Returns when every thread is done, which is why `step` can be captured by reference. `step` runs
// in several threads at once and must not let an exception out, as that would end the program.
void RunSideBySide(Context& ctx, Slots& slots, const std::function<void(Slot&)>& step) {
    std::vector<std::thread> threads;
    threads.reserve(slots.size());
    for (auto& slot : slots) threads.emplace_back([&step, s = slot.get()] { step(*s); });
    for (auto& thread : threads) thread.join();
    // Sends the unfinished last lines, after the join so that no thread is still writing to them.
    for (auto& slot : slots) slot->errLines.Flush();
    if (auto* shared = dynamic_cast<base::VirtualClock*>(ctx.clock)) {
        for (const auto& slot : slots) {
            // The shared clock moves to the latest slot, not by the sum: from 10, slots at 14 and
            // 12 advance it by 4 and then not at all.
            if (slot->ownClock && slot->ownClock->Now() > shared->Now())
                shared->Advance(slot->ownClock->Now() - shared->Now());
        }
    }
}

// When set, called in each slot's thread with the slot's index just before it opens the image, so
// calls may overlap.
std::function<void(size_t index)> beforeImageRead;

namespace {

// The file's one conversion for every programmer of a run, made once the header
// check passed: its page image in the data folder (`imagePath`), or nothing
// after telling stderr why. The caller keeps the image locked through the run.
std::optional<formats::PreparedImage> PrepareSharedImage(Context& ctx, const std::string& who,
                                                         const std::string& file,
                                                         const std::string& imagePath) {
    std::optional<formats::PreparedImage> made;
    if (auto refused = operations::PrepareFileOnce(file, imagePath, made)) {
        ctx.err << who << ": " << refused->text << "\n";
        return std::nullopt;
    }
    return made;
}

// The exit code for a file that can not be converted, does not pass a slot's check, or whose image
// can not be opened by a slot.
constexpr int kFileRefused = 4;

}  // namespace

int RunOnProgrammers(Context& ctx, const ProgrammerList& list, const std::string& file,
                     const SideBySideOperation& operation) {
    const base::TimePoint started = ctx.clock->Now();
    // Declared before the slots, whose error lines refer to it, so that it is destroyed after
    // them.
    std::mutex errMutex;
    Slots slots;
    if (const int r = MakeSlots(ctx, operation.who, list, errMutex, slots); r != kOk) return r;
    if (operation.listed) {
        if (const int r = operation.listed(slots); r != kOk) return r;
    }
    // Closes every slot, also one that failed to open or was already closed in its thread, so
    // operation.close must accept both.
    auto closeAll = [&](int exit) {
        for (auto& slot : slots) operation.close(*slot);
        for (auto& slot : slots) slot->errLines.Flush();
        return exit;
    };
    // Opened side by side too: each waits for its own programmer's resets.
    std::vector<int> openExit(slots.size(), kOk);
    // Each thread writes only its own element, and the vector has its full size beforehand, so no
    // lock is needed.
    RunSideBySide(ctx, slots, [&](Slot& slot) { openExit[slot.index] = operation.open(slot); });
    // The first failure in slot order gives the exit code, and no slot's operation has been run
    // yet.
    for (const int r : openExit) {
        if (r == kOk) continue;
        ctx.err << operation.who << ": " << operation.noneDone << "\n";
        return closeAll(r);
    }

    // One conversion for all, held locked until the last page is sent.
    InterruptGuard guard;
    const std::string imagePath = ctx.programFolder + operations::kPageImageFile;
    const std::optional<formats::PreparedImage> made =
        PrepareSharedImage(ctx, operation.who, file, imagePath);
    if (!made) return closeAll(kFileRefused);
    // All slots are checked before any is started, so one refusal leaves every programmer without
    // its run.
    for (auto& slot : slots) {
        if (auto refused = operation.check(*slot, *made)) {
            slot->err << operation.who << ": " << refused->text << "\n";
            slot->errLines.Flush();
            ctx.err << operation.who << ": " << operation.noneDone << "\n";
            return closeAll(kFileRefused);
        }
    }

    // On a terminal a row per programmer, redrawn in place; otherwise each
    // programmer's progress is lines of its own.
    std::optional<ProgressBoard> board;
    if (StderrIsTerminal(ctx)) {
        std::vector<std::string> labels;
        for (const auto& slot : slots) labels.push_back(PrefixOf(slot->listed.line));
        board.emplace(ctx.err, errMutex, std::move(labels));
        // The row is the slot's index, which matches the order in which the labels were gathered.
        for (auto& slot : slots) {
            slot->ctx.progressBoard = &*board;
            slot->ctx.progressRow = slot->index;
            slot->errLines.PrintAbove(&*board);
        }
    }
    RunSideBySide(ctx, slots, [&](Slot& slot) {
        if (beforeImageRead) beforeImageRead(slot.index);
        // Each thread opens a reader of its own on the one image. If that fails, only this slot
        // gets an exit code and a reason; the others carry on.
        auto reader = formats::ShareImage(imagePath, *made);
        if (!reader) {
            slot.err << operation.who << ": " << reader.error().Message() << "\n";
            slot.exit = kFileRefused;
            slot.reason = reader.error().Message();
        } else {
            operation.run(slot, std::move(*reader));
        }
        // Closed as soon as its own run ends, without waiting for slower programmers.
        operation.close(slot);
    });

    // Written after all runs, in slot order, whichever programmer finished first.
    if (ctx.json) {
        Json results = Json::array();
        for (const auto& slot : slots) results.push_back(operation.json(*slot));
        ctx.out << Dump(results) << "\n";
    } else {
        for (const auto& slot : slots) ctx.out << operation.result(*slot) << "\n";
    }
    // Also sends the remaining error lines, so it comes while the board is still attached and
    // open.
    closeAll(kOk);
    if (board) {
        board->Close();
        // The slots outlive the board, so their pointers to it are cleared here.
        for (auto& slot : slots) {
            slot->ctx.progressBoard = nullptr;
            slot->errLines.PrintAbove(nullptr);
        }
    }
    const int exit = SummarizeSlots(ctx, operation.who, slots);
    if (board) {
        size_t done = 0;
        for (const auto& slot : slots) done += slot->exit == kOk ? 1 : 0;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock->Now() - started)
                .count();
        char took[32];
        // Tenths are cut, not rounded: 12380 ms gives "12.3 s". The time includes the opening and
        // the conversion.
        std::snprintf(took, sizeof took, "%lld.%lld s", static_cast<long long>(ms / 1000),
                      static_cast<long long>(ms % 1000 / 100));
        ctx.err << operation.who << ": " << done << " of " << slots.size() << " "
                << operation.doneWord << " in " << took << "\n";
    }
    return exit;
}

// Names each failed slot and reduces the exit codes to one: kOk, 4 and 4 give 4, while 4 together
// with a different failure gives kFailed.
int SummarizeSlots(Context& ctx, const std::string& who, const Slots& slots) {
    int common = kOk;
    bool mixed = false;
    for (const auto& slot : slots) {
        if (slot->exit == kOk) continue;
        ctx.err << who << ": programmer " << PrefixOf(slot->listed.line).substr(1, 2) << " ("
                << slot->listed.usbSerial << ") failed: " << slot->reason << "\n";
        if (common == kOk)
            common = slot->exit;
        else if (common != slot->exit)
            mixed = true;
    }
    return mixed ? kFailed : common;
}

}  // namespace cli
