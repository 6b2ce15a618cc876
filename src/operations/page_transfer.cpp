/*
 * Sends a prepared page image to the programmer as a step machine, one Step() per tick. The phase
 * in progress_ selects the work: the header until it is accepted, then pages, then the final
 * verdict. A step that fails stores ending_, message_ and the wanted reset instead of showing or
 * resetting at once, though fetching a programmer error acts on the link directly. The driver,
 * such as DriveTransfer, stops at Ended or after Cancel; its caller then shows the message and
 * calls Conclude, which closes the image and does the stored reset.
 */
#include "operations/page_transfer.h"

#include <cstdio>

#include "link/commands.h"
#include "link/programmer_errors.h"

namespace operations {

namespace {

// Where the target keeps its ID code bytes within the top page of its memory.
constexpr uint8_t kIdOffsets[7] = {0xDF, 0xE3, 0xEB, 0xEF, 0xF3, 0xF7, 0xFB};

// Poll counts of the transfer.
constexpr int kPagePolls = 100;
constexpr int kFinishPolls = 100;
constexpr int kOfflineTickMs = 10;

// The first two characters of `value` printed with "%2d".
std::string TwoColumns(uint32_t value) {
    // Pads to two columns and cuts what is longer: 5 becomes " 5", 123 becomes "12". The buffer
    // holds the ten digits of the largest uint32_t.
    char text[16];
    std::snprintf(text, sizeof text, "%2u", value);
    return std::string(text).substr(0, 2);
}

}  // namespace

// Takes over the reader and the file lock together, so the lock is held until CloseImage releases
// it. The phase starts at Header because the image arrives already converted.
PageTransfer::PageTransfer(plink::Link& link, plink::BridgeHandle handle, bool offlineMode,
                           formats::PreparedImage prepared)
    : link_(link),
      handle_(handle),
      offline_(offlineMode),
      image_(std::move(prepared.reader)),
      imageLock_(std::move(prepared.lock)) {
    progress_.phase = LoadProgress::Phase::Header;
}

// Off-line the product type does not matter; on-line an unlisted code gets the slowest pace, 70
// ms.
int PageTransfer::PacingMs(bool offlineMode, char productTypeCode) {
    if (offlineMode) return kOfflineTickMs;
    switch (productTypeCode) {
        case '2':
            return 60;
        case '3':
            return 35;
        default:
            return 70;
    }
}

// One second is added after the division, so the text does not reach zero: 0 ms reads " 1s" and
// 125000 ms reads " 2m  6s".
std::string PageTransfer::RemainTimeText(uint32_t remainingMs) {
    const uint32_t s = remainingMs / 1000;
    const uint32_t m = s / 60;
    const uint32_t r = s % 60;
    std::string text = "Remain time: ";
    if (m != 0) text += TwoColumns(m) + "m ";
    text += TwoColumns(m != 0 ? r + 1 : s + 1) + "s";
    return text;
}

// Cut to 32 bits, so the value wraps after about 49 days. Use it only for differences: unsigned
// subtraction stays right across one wrap.
uint32_t PageTransfer::NowMs() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(link_.clock.Now()).count());
}

// Once an ending is set, further calls change nothing and answer Ended, so a late timer tick does
// no harm.
PageTransfer::Next PageTransfer::Step() {
    if (ending_ != TransferEnding::None) return Next::Ended;
    switch (progress_.phase) {
        case LoadProgress::Phase::Convert:
        case LoadProgress::Phase::Header:
            return Header();
        case LoadProgress::Phase::Pages:
            return PageTick();
        case LoadProgress::Phase::Finish:
            return Finish();
    }
    return Next::Ended;
}

// Makes one header attempt. Without an answer the phase stays at Header, so the next tick reads
// and sends the header again; an accepted one starts the page count. Both cases ask for Rearm,
// which measures the interval from now.
PageTransfer::Next PageTransfer::Header() {
    auto header = image_.ReadHeader();
    if (!header) return End(TransferEnding::FileError, header.error().Message());
    auto& info = link_.state.ProgrammerInfo.bytes;
    std::copy(header->bytes.begin(), header->bytes.end(),
              info.begin() + plink::InfoRecord::kLoadHeaderOffset);

    bool answered = true;
    switch (plink::SendLoadHeader(link_, handle_, header->bytes)) {
        case plink::HeaderAnswer::ErrorPending:
            return EndWithProgrammerError();
        case plink::HeaderAnswer::Accepted:
            progress_.Start(header->pageCount());
            if (observer) observer->Counted(progress_.total);
            break;
        case plink::HeaderAnswer::NoAnswer:
        case plink::HeaderAnswer::ReadFailed:
            answered = false;
            break;
        case plink::HeaderAnswer::Refused:
            return End(TransferEnding::StatusError,
                       "Unknown error!\n" + ProgrammerName() +
                           " refused the load: its answer to the load header was not 0.");
    }
    // With a limit of 3, the third unanswered attempt ends the transfer. With 0 the attempts are
    // not even counted and only Cancel or another answer stops the repeats.
    if (!answered && headerRetryLimit > 0 && ++headerTries_ >= headerRetryLimit)
        return End(TransferEnding::TimeOut, "Time out error!");
    // Reached after an unanswered attempt too, so the start time used for the estimate is that of
    // the last header sent, not the first.
    loadedIdText_.clear();
    headerSent_ = true;
    intervalMs_ = PacingMs(offline_, link_.state.ProductTypeCode);
    tickCount_ = 0;
    startTime_ = NowMs();
    return Next::Rearm;
}

// Waits for the busy bit and looks for a pending error before any page goes out. The tick that
// sends the last page also sends the end-of-data command and returns at once, so it gives no
// progress step.
PageTransfer::Next PageTransfer::PageTick() {
    if (!plink::WaitModemStatus(link_, handle_, plink::kBusyBit, kPagePolls))
        return End(TransferEnding::TimeOut, "Time out error!");
    if (plink::ErrorPending(link_, handle_)) return EndWithProgrammerError();
    if (!SendPage()) return Next::Ended;
    if (progress_.phase == LoadProgress::Phase::Finish) {
        EndOfData();
        // EndOfData reports a changed file through ending_, hence the test here.
        return ending_ == TransferEnding::None ? Next::Repeat : Next::Ended;
    }
    // Off-line a second page follows in the same tick, without another busy wait or error check
    // between the two.
    if (offline_) {
        if (!SendPage()) return Next::Ended;
        if (progress_.phase == LoadProgress::Phase::Finish) {
            EndOfData();
            return ending_ == TransferEnding::None ? Next::Repeat : Next::Ended;
        }
        StepProgress();
    }
    UpdateEstimate();
    StepProgress();
    ++tickCount_;
    return Next::Repeat;
}

// False means End has already set the ending, so callers just return Ended. A page is counted, and
// searched for ID code bytes, only after its packet was written.
bool PageTransfer::SendPage() {
    auto page = image_.ReadNextPage();
    if (!page) {
        End(TransferEnding::FileError, page.error().Message());
        return false;
    }
    // The page is not counted yet, hence Sent() + 1 in the message: a failure after 4 good pages
    // names page 5.
    if (!plink::SendPagePacket(link_, handle_, packet_, page->bytes)) {
        End(TransferEnding::StatusError,
            "Unknown error!\n" + ProgrammerName() + " did not take page " +
                std::to_string(progress_.Sent() + 1) + " of " + std::to_string(progress_.total) +
                ": the write to it failed.");
        return false;
    }
    progress_.PageSent();
    ApplyIdCodeRule(*page);
    return true;
}

void PageTransfer::EndOfData() {
    // Without 'H' the programmer keeps nothing of this transfer: better an empty
    // store than pages that were changed on disk while they were sent.
    if (auto intact = image_.CheckTrailer(); !intact) {
        End(TransferEnding::FileError, intact.error().Message());
        return;
    }
    // Not checked: a lost 'H' shows on the next tick, where no verdict comes.
    (void)plink::WriteBytes(link_, handle_, {plink::kCmdEndOfData});
}

// Looks only at pages whose number ends in FF; for type '3' just 0x0FFF passes and 0x1FFF is
// skipped. For other types a later matching page overwrites an earlier one, so the last one sent
// decides. The seven bytes become 14 hex digits.
void PageTransfer::ApplyIdCodeRule(const formats::DecodedPage& page) {
    const uint16_t number = page.number();
    if ((number & 0xFF) != 0xFF) return;
    if (link_.state.ProductTypeCode == '3' && (number >> 8) != 0x0F) return;
    std::string text;
    for (uint8_t offset : kIdOffsets) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", page.data()[offset]);
        text += hex;
    }
    loadedIdText_ = text;
}

void PageTransfer::UpdateEstimate() {
    const uint32_t elapsed = NowMs() - startTime_;
    // The count is raised after this call, so the estimate comes at ticks 11, 21, 31 and so on;
    // pages were sent by then, which keeps the division from zero. Example: 11 pages in 770 ms
    // give 70 ms a page, and 100 remaining pages give 7000 ms, shown as " 8s".
    if (tickCount_ != 10) return;
    tickCount_ = 0;
    const uint32_t perPage = elapsed / progress_.Sent();
    remain_ = RemainTimeText(progress_.remaining * perPage);
    if (observer) observer->Remaining(remain_);
}

void PageTransfer::StepProgress() {
    if (observer) observer->Stepped();
}

PageTransfer::Next PageTransfer::Finish() {
    // All pages are out, so the file and its lock are released before the wait for the verdict.
    CloseImage();
    if (!plink::WaitModemStatus(link_, handle_, plink::kBusyBit, kFinishPolls)) {
        message_ = "Time out error!";
        ending_ = TransferEnding::TimeOut;
    } else if (plink::ErrorPending(link_, handle_)) {
        // The error stops this step; a failed reset shows its own message.
        (void)plink::FetchProgrammerError(link_, handle_, &programmerError_);
        ending_ = TransferEnding::ProgrammerError;
    } else {
        uint8_t status = 0;
        const plink::StatusResult verdict = plink::ReadStatusByte(link_, handle_, status);
        if (verdict == plink::StatusResult::Accepted) {
            ending_ = TransferEnding::Loaded;
            return Next::Ended;
        }
        message_ = "Unknown error!\n" + ProgrammerName() +
                   (verdict == plink::StatusResult::Refused
                        ? " refused the load: its verdict after the last page was not 0."
                        : " gave no verdict after the last page: the read failed.");
        ending_ = TransferEnding::StatusError;
    }
    // Reached by the time-out, the programmer's error and the bad verdict. Loaded returned above,
    // so Conclude does no reset after a good load.
    resetAfter_ = ResetAfter::Keep;
    return Next::Ended;
}

// Only the return code of the call counts; the status byte it delivers is ignored.
bool PageTransfer::Removed() {
    uint8_t status = 0;
    return link_.bridge.BridgeGetModemStatus(handle_, status) == plink::kBridgeDeviceIoFailed;
}

std::string PageTransfer::ProgrammerName() const {
    return link_.NameOf(handle_);
}

// Checks for a missing programmer first, so that its removal replaces the time-out or write error
// it caused. A file error skips the check, because it arises without the link.
PageTransfer::Next PageTransfer::End(TransferEnding ending, const std::string& message) {
    if (ending != TransferEnding::FileError && Removed()) {
        // No reset either: it could only fail again.
        message_ = kRemovedText;
        ending_ = TransferEnding::Removed;
        return Next::Ended;
    }
    message_ = message;
    ending_ = ending;
    resetAfter_ = ResetAfter::Keep;
    return Next::Ended;
}

// message_ stays empty, so the driver has nothing to show a second time. ToOutcome builds the
// reason from the fetched code instead, or from a general text when no code was obtained.
PageTransfer::Next PageTransfer::EndWithProgrammerError() {
    // The error fetch shows the programmer's message and resets it.
    // The error stops this step; a failed reset shows its own message.
    (void)plink::FetchProgrammerError(link_, handle_, &programmerError_);
    ending_ = TransferEnding::ProgrammerError;
    return Next::Ended;
}

void PageTransfer::Cancel() {
    // A cancel that comes after the end must not replace the ending already reached, for instance
    // Loaded.
    if (ending_ != TransferEnding::None) return;
    CloseImage();
    message_ = kLoadCancelledText;
    ending_ = TransferEnding::Cancelled;
    resetAfter_ = ResetAfter::Take;
}

void PageTransfer::Conclude() {
    CloseImage();
    // Copied and cleared before the reset, so a second Conclude does not reset the programmer
    // again.
    const ResetAfter reset = resetAfter_;
    resetAfter_ = ResetAfter::None;
    // Shows its own failure; the operation ends here either way.
    if (reset != ResetAfter::None)
        (void)plink::ResetProgrammer(link_, handle_, reset == ResetAfter::Take);
}

// Closes the reader before giving up the lock, so the file is not open unprotected. Finish or
// Cancel and then Conclude can both call this for one transfer.
void PageTransfer::CloseImage() {
    image_.Close();
    imageLock_.Unlock();
}

Outcome PageTransfer::ToOutcome() const {
    Outcome outcome;
    // Set for every ending: a cancelled or failed transfer also reports a write once a header step
    // got through.
    outcome.wrote = headerSent_;
    switch (ending_) {
        case TransferEnding::Loaded:
            outcome.ending = Ending::Succeeded;
            return outcome;
        case TransferEnding::Cancelled:
            outcome.ending = Ending::Cancelled;
            break;
        case TransferEnding::Removed:
            outcome.ending = Ending::NoProgrammer;
            break;
        case TransferEnding::ProgrammerError:
            outcome.ending = Ending::Failed;
            outcome.programmerError = programmerError_.value_or(0);
            outcome.reason = programmerError_ ? plink::TextsOf(*programmerError_).message
                                              : std::string("Unknown error!");
            return outcome;
        // Covers TimeOut, StatusError and FileError, and also None, so a transfer asked before its
        // end counts as failed.
        default:
            outcome.ending = Ending::Failed;
            break;
    }
    outcome.reason = message_;
    return outcome;
}

void DriveTransfer(PageTransfer& transfer, base::Clock& clock, const std::function<bool()>& stop,
                   const std::function<void()>& afterTick) {
    using namespace std::chrono;
    // As a window timer: a first tick after the shortest interval, a repeating
    // tick due one period after the previous deadline.
    base::TimePoint due = clock.Now() + milliseconds(1);
    for (;;) {
        if (due > clock.Now()) clock.Sleep(due - clock.Now());
        const base::TimePoint deadline = due;
        const PageTransfer::Next next = transfer.Step();
        if (afterTick) afterTick();
        if (next == PageTransfer::Next::Ended) break;
        // At least 1 ms, so the loop moves on even if the interval is zero.
        const base::Duration period = milliseconds(std::max(transfer.IntervalMs(), 1));
        if (next == PageTransfer::Next::Rearm) {
            due = clock.Now() + period;
        } else {
            // Counting from the deadline keeps the pace free of the tick's own run time. With a
            // deadline at 1000 and a 70 ms period, a tick done at 1030 is followed at 1070; one
            // done at 1100 is followed at once, and the lost time is not made up by a burst.
            due = deadline + period;
            // A tick that overran its period gets one tick at once.
            if (due < clock.Now()) due = clock.Now();
        }
        // Asked only when the tick did not end the transfer, so a stop during the final tick
        // cannot turn a finished load into a cancelled one.
        if (stop && stop()) {
            transfer.Cancel();
            break;
        }
    }
}

}  // namespace operations
