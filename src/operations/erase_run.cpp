/*
 * Erases the chosen blocks one after the other as a state machine driven by ticks, and keeps the
 * journal record of the run. The state is in countdown_: kSendNext means a command is due, a
 * positive value that an answer is awaited, and zero that the time is up. Tick leads to SendNext
 * or AwaitAnswer, and an answer either moves index_ on or ends the run through Stop. Start has to
 * come before the ticks, and CloseRecord after them. EraseBlocks does the whole sequence on its
 * own pacer, with the connect and the final reset around it.
 */
#include "operations/erase_run.h"

#include "link/commands.h"
#include "link/programmer_errors.h"
#include "operations/journal_entry.h"

namespace operations {

EraseRun::EraseRun(plink::Link& link, ConsoleState& console, EraseRequest request,
                   base::Clock& clock)
    : link_(link), console_(console), clock_(clock), request_(std::move(request)) {
    // Reads request_, as the parameter has been moved from. One result per block from the start
    // lets index_ address both lists.
    for (const auto& block : request_.blocks)
        result_.blocks.push_back(block.chosen ? BlockResult::NotTried : BlockResult::NotChosen);
}

// Opens the record but sends nothing. The block results come from the constructor and are not set
// back here, so another erase needs a new EraseRun.
void EraseRun::Start() {
    running_ = true;
    result_.end = EraseResult::End::None;
    record_.emplace(BeginRecord(console_, "erase", clock_));
    record_->record.product = TrimProduct(request_.product);
    index_ = 0;
    countdown_ = kSendNext;
}

void EraseRun::Tick() {
    if (!running_) return;
    // Tested before the positive case, because kSendNext (1000) is positive as well. It lies above
    // kAnswerTicks (100), so a falling countdown can not reach it.
    if (countdown_ == kSendNext) {
        SendNext();
    } else if (countdown_ > 0) {
        AwaitAnswer();
    } else {
        Stop(EraseResult::End::TimeOut, "Time out error!");
    }
}

// Passes over unchosen blocks and failed sends within a single tick, until one command goes out or
// the list ends. With blocks chosen, unchosen, chosen, the tick after the first answer skips index
// 1 and sends index 2.
void EraseRun::SendNext() {
    const int count = static_cast<int>(request_.blocks.size());
    while (index_ < count) {
        const auto at = static_cast<size_t>(index_);
        if (!request_.blocks[at].chosen) {
            ++index_;
            continue;
        }
        if (onSending) onSending(index_);
        if (plink::SendEraseCommand(link_, request_.programmer, request_.blocks[at].page)) {
            countdown_ = kAnswerTicks;
            return;
        }
        // The run goes on with the next block; this one is named at the end.
        result_.blocks[at] = BlockResult::NotSent;
        ++index_;
    }

    // Completed means only that the list was gone through; the outcome is still Failed when a
    // command could not be sent.
    running_ = false;
    result_.end = EraseResult::End::Completed;
    std::string missed;
    for (size_t i = 0; i < request_.blocks.size(); ++i) {
        if (result_.blocks[i] == BlockResult::NotSent)
            missed += (missed.empty() ? "" : ", ") + request_.blocks[i].name;
    }
    Outcome& outcome = result_.outcome;
    outcome.ending = missed.empty() ? Ending::Succeeded : Ending::Failed;
    outcome.reason = missed.empty() ? "" : "the erase command could not be sent for " + missed;
}

void EraseRun::AwaitAnswer() {
    // Counted down before the poll, so an answer found on the tick that reaches 0 still counts.
    // After a send the next 100 ticks poll, with 99 down to 0 left, and the one after them times
    // out.
    --countdown_;
    uint8_t status = 0;
    switch (plink::PollEraseAnswer(link_, request_.programmer, status)) {
        case plink::EraseAnswer::Busy:
        // A failed read uses up a tick just as a busy answer does, so reads that keep failing end
        // in the time-out.
        case plink::EraseAnswer::ReadFailed:
            return;  // the next tick looks again
        case plink::EraseAnswer::ErrorPending: {
            const std::optional<uint8_t> code =
                plink::ReadPendingError(link_.bridge, request_.programmer);
            Stop(EraseResult::End::ProgrammerError,
                 code ? plink::TextsOf(*code).message : "Unknown error!");
            // Set after Stop, which leaves this field alone; 0 stands for a code that could not be
            // read.
            result_.outcome.programmerError = code.value_or(0);
            return;
        }
        case plink::EraseAnswer::Erased:
            result_.blocks[static_cast<size_t>(index_)] = BlockResult::Erased;
            result_.outcome.wrote = true;
            // Called before index_ moves on, so the listener gets the block that was just erased.
            if (onErased) onErased(index_);
            ++index_;
            countdown_ = kSendNext;
            return;
        case plink::EraseAnswer::Refused:
            Stop(EraseResult::End::Refused, "Unknown error!");
            return;
    }
}

// Called only while a sent block is unanswered, so index_ is within the list. Chosen blocks after
// it stay NotTried.
void EraseRun::Stop(EraseResult::End end, std::string reason) {
    running_ = false;
    result_.end = end;
    result_.blocks[static_cast<size_t>(index_)] = BlockResult::Failed;
    result_.outcome.ending = Ending::Failed;
    result_.outcome.reason = std::move(reason);
    // The block was sent: the target may be partly erased.
    result_.outcome.wrote = true;
}

void EraseRun::ResetAfterStop() {
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link_, request_.programmer, false);
}

bool EraseRun::CloseRecord() {
    if (!record_) return true;
    int code = 1;
    std::string text;
    switch (result_.end) {
        case EraseResult::End::None:
            text = "Erase stopped before its end";
            break;
        case EraseResult::End::Completed: {
            std::string erased, missed;
            for (size_t i = 0; i < request_.blocks.size(); ++i) {
                const BlockResult r = result_.blocks[i];
                // Unchosen blocks are left out of the text. With Block A erased and Block B not
                // sent, the code is 1 and the text "Not erased: Block B"; the erased names appear
                // only when none was missed.
                if (r != BlockResult::Erased && r != BlockResult::NotSent) continue;
                std::string& list = r == BlockResult::NotSent ? missed : erased;
                list += (list.empty() ? "" : ", ") + request_.blocks[i].name;
            }
            code = missed.empty() ? 0 : 1;
            text = missed.empty() ? "Erase completed: " + erased : "Not erased: " + missed;
            break;
        }
        case EraseResult::End::ProgrammerError:
            text = "Programmer error";
            break;
        case EraseResult::End::TimeOut:
            text = "Time out error";
            break;
        case EraseResult::End::Refused:
            text = "Unknown error";
            break;
    }
    std::string why;
    const bool written = record_->Finish(code, std::move(text), &why);
    // Dropped even if the write failed: a later call returns true, and the loss remains visible in
    // journalLost.
    record_.reset();
    if (!written) {
        result_.journalLost = true;
        result_.journalWhy = why;
    }
    return written;
}

EraseResult EraseBlocks(plink::Link& link, ConsoleState& console, EraseRequest request,
                        const std::function<bool()>& interrupted) {
    // Copied before the request is moved into the run; the connect and the final reset need it.
    const plink::BridgeHandle handle = request.programmer;
    EraseRun run(link, console, std::move(request), link.clock);
    const bool connected = plink::ConnectTarget(link, handle);
    if (connected) {
        run.Start();
        base::TickPacer timer(link.clock, std::chrono::milliseconds(EraseRun::kTickMs));
        while (run.Running()) {
            timer.Wait();
            run.Tick();
            timer.Done();
            if (!run.Running() && run.result().end != EraseResult::End::Completed)
                run.ResetAfterStop();
            // Leaving here keeps Running() true, which makes CloseRecord write the erase as
            // stopped and the outcome below Cancelled.
            if (run.Running() && interrupted && interrupted()) break;
        }
        // A lost record is in the result.
        (void)run.CloseRecord();
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link, handle, true);
    // Copied after CloseRecord, so that a lost record is included.
    EraseResult result = run.result();
    if (!connected) {
        result.outcome.ending = Ending::Failed;
        result.outcome.reason = "the target could not be connected";
    } else if (run.Running()) {
        result.outcome.ending = Ending::Cancelled;
        result.outcome.reason = "cancelled before the erase ended";
    }
    return result;
}

}  // namespace operations
