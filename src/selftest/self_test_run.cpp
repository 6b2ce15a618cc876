/*
 * Runs the self-test as a state machine that the window advances by one Step() per timer tick.
 * From power to flash, a step reads the reply to the command the step before it sent, then sends
 * the next, so work goes on in the programmer between ticks. The lamp and display steps only send
 * and read no reply. List rows are fixed numbers that rely on six rows, 0 to 5, being there before
 * step 2. Begin() comes first, and Release() follows once Step() has returned AllDone.
 */
#include "selftest/self_test_run.h"

#include "link/numbered_transport.h"
#include "link/selftest_protocol.h"
#include "selftest/texts.h"

namespace selftest {

namespace {
constexpr int kPowerIntervalMs = 500;
constexpr int kScanIntervalMs = 2000;
constexpr int kLampIntervalMs = 1000;
constexpr int kDisplayIntervalMs = 3000;
// Steps 7 to 22 scan 16 ranges, numbered 0 to 15.
constexpr int kLastScanStep = 22;
}  // namespace

SelfTestRun::SelfTestRun(plink::Bridge& bridge, plink::BridgeHandle& handle,
                         const PowerLimits& limits)
    : bridge_(bridge), handle_(handle), limits_(limits) {}

void SelfTestRun::Begin(const journal::Origin& origin, base::Clock& clock) {
    step = 1;
    record_.emplace(origin, "selftest", clock);
    record_->record.line = plink::LineNumberOf(bridge_.transport(), 0);
    // A failed query leaves the field empty in the record, and the test goes on without it.
    if (bridge_.BridgeGetProductString(0, record_->record.serial, plink::kSerialNumber) !=
        plink::kBridgeSuccess)
        record_->record.serial.clear();
    if (bridge_.BridgeGetProductString(0, record_->record.port_path, plink::kPortPath) !=
        plink::kBridgeSuccess)
        record_->record.port_path.clear();
}

bool SelfTestRun::EndRecord(int code, const std::string& text) {
    if (!record_) return true;
    const bool written = record_->Finish(code, text, &journalWhy);
    // Dropped even when the write failed, so the record is tried once and a later call, such as
    // the one at the window's end, returns true and writes nothing.
    record_.reset();
    if (!written) journalLost = true;
    return written;
}

// A failed send shows only in transferCount; the sequence goes on.
void SelfTestRun::Send(uint8_t command) {
    commandByte = command;
    transferCount = plink::SendTestCommand(bridge_, handle_, command) ? 1 : 0;
}

bool SelfTestRun::Receive() {
    uint8_t reply = 0;
    const bool received = plink::ReadTestReply(bridge_, handle_, reply);
    transferCount = received ? 1 : 0;
    // Without a reply replyByte keeps its older value, so callers must check the result before
    // they use it.
    if (received) replyByte = reply;
    return received;
}

// Next::Same leaves interval_ as it was; the caller takes up a new interval only on Restart,
// Failed or AllDone.
SelfTestRun::Next SelfTestRun::Restart(int intervalMs) {
    interval_ = intervalMs;
    return Next::Restart;
}

SelfTestRun::Next SelfTestRun::Step() {
    switch (step) {
        case 1:
            // The programmer leaves reset.
            plink::ReleaseLines(bridge_, handle_);
            step = 2;
            return Next::Same;
        case 2:
            Send(plink::kTestOpen);
            Send(plink::kTestPower);
            Insert(6, Stars());
            Insert(7, "");
            Insert(8, kPowerTest);
            Insert(9, kOutput3V);
            Insert(10, "");
            ScrollTo(10);
            step = 3;
            return Restart(kPowerIntervalMs);
        case 3:
            return PowerStep(PowerState::Output3V, kOutput3V, kOutput5V, plink::kTestPower, false);
        case 4:
            return PowerStep(PowerState::Output5V, kOutput5V, kNoOutput, plink::kTestPower, false);
        case 5:
            // The command passed is the one for the following step: kTestFlash here starts the
            // full erase whose result step 6 reads.
            return PowerStep(PowerState::NoOutput, kNoOutput, nullptr, plink::kTestFlash, true);
        case 6:
            return EraseStep();
        case 23:
            Send(plink::kTestLamp);
            Insert(34, Stars());
            Insert(35, "");
            Insert(36, kLampTest);
            Insert(37, kGreenLamp);
            Insert(38, "");
            ScrollTo(38);
            step = 24;
            return Restart(kLampIntervalMs);
        case 24:
        case 25:
        case 26: {
            static const char* const lamps[] = {kYellowLamp, kRedLamp, kAllLamps};
            Send(plink::kTestLamp);
            // Step 24 inserts at row 38 and step 26 at row 40. Each insert pushes the section's
            // closing blank row down by one, and the scroll goes to that blank row.
            Insert(step + 14, lamps[step - 24]);
            ScrollTo(step + 15);
            ++step;
            return Next::Same;
        }
        case 27:
            // The fifth pattern adds no line.
            Send(plink::kTestLamp);
            step = 28;
            return Next::Same;
        case 28:
            Send(plink::kTestDisplay);
            Insert(42, Stars());
            Insert(43, "");
            Insert(44, kDisplayTest);
            Insert(45, kWelcomeScreen);
            Insert(46, "");
            ScrollTo(46);
            step = 29;
            return Restart(kDisplayIntervalMs);
        case 29:
        case 30: {
            static const char* const patterns[] = {kAnimation, kBlackScreen};
            Send(plink::kTestDisplay);
            Insert(step + 17, patterns[step - 29]);
            ScrollTo(step + 18);
            ++step;
            return Next::Same;
        }
        case 31:
            return FinalStep();
        default:
            if (step >= 7 && step <= kLastScanStep) return ScanStep();
            return Next::Same;  // idle, finished or failed: nothing to do
    }
}

// Steps 3 to 5: the voltage measured in the pending output state, then the next
// state (or, after the last one, the flash test). A value out of its limits is
// shown in red.
SelfTestRun::Next SelfTestRun::PowerStep(PowerState state, const char* text, const char* next,
                                         uint8_t command, bool restart) {
    // Output3V, Output5V and NoOutput take rows 9, 10 and 11, so the enum's order must match the
    // order of steps 3 to 5.
    const int row = 9 + static_cast<int>(state);
    if (!Receive()) return Fail(row, text, kPowerTest, true, kPowerIntervalMs);
    Send(command);
    Replace(row, std::string(text) + kMeasured + VoltageText(replyByte));
    measured[static_cast<size_t>(state)] = replyByte;
    // An out-of-limits value does not stop the sequence; FinalStep() counts it. Under the default
    // limits a reply of 158 is 301 hundredths of a volt, within 270 to 330, so its row stays
    // unmarked. The mark follows Replace because the window replaces a row by deleting it and
    // inserting another.
    if (!WithinLimit(limits_[state], replyByte)) markRed(row);
    if (next) {
        Insert(row + 1, next);
        ScrollTo(row + 2);
    } else {
        Insert(13, Stars());
        Insert(14, "");
        Insert(15, kFlashTest);
        Insert(16, kFullErase);
        Insert(17, "");
        ScrollTo(17);
    }
    ++step;
    return restart ? Restart(kPowerIntervalMs) : Next::Same;
}

// Step 6: the result of the full erase, and the scan of the first range.
SelfTestRun::Next SelfTestRun::EraseStep() {
    // Only a reply of 0 passes. Receive() leaves transferCount at 0 when nothing came, which tells
    // no reply from a bad one; a Send before this test would overwrite that count.
    if (!Receive() || replyByte != 0)
        return Fail(16, kFullErase, kFlashTest, transferCount == 0, kScanIntervalMs);
    Send(plink::kTestFlash);
    Replace(16, kFullErasePassed);
    Insert(17, RangeLine(0));
    ScrollTo(18);
    step = 7;
    return Restart(kScanIntervalMs);
}

// Steps 7 to 22: the result of range d, and the scan of the next one.
SelfTestRun::Next SelfTestRun::ScanStep() {
    // Step 7 gives range 0 on row 17, and step 22 gives range 15 on row 32, with the blank row 33
    // after it.
    const int d = step - 7;
    const int row = step + 10;
    if (!Receive() || replyByte != 0)
        return Fail(row, RangeLine(d), kFlashTest, transferCount == 0, kScanIntervalMs);
    const bool last = step == kLastScanStep;
    // The last range has no successor, so nothing is sent and step 23 opens the lamp test.
    if (!last) Send(plink::kTestFlash);
    Replace(row, RangePassed(d));
    if (!last) {
        Insert(row + 1, RangeLine(d + 1));
        ScrollTo(row + 2);
    } else {
        ScrollTo(33);
    }
    ++step;
    return Next::Same;
}

SelfTestRun::Next SelfTestRun::Fail(int row, const std::string& item, const char* group,
                                    bool noReply, int intervalMs) {
    Replace(row, item + (noReply ? kNoReplyMark : kFailedMark));
    markRed(row);
    ScrollTo(row + 1);
    // Taken before step becomes kFailed, so the failure keeps the number of the step that failed.
    failure = Failure{step, item, noReply, group};
    (void)EndRecord(1, item + (noReply ? kNoReplyMark : kFailedMark));  // a loss is in journalWhy
    step = kFailed;
    interval_ = intervalMs;
    return Next::Failed;
}

// Step 31: the last display pattern and the closing lines; the programmer is
// held in reset until `Release()`.
SelfTestRun::Next SelfTestRun::FinalStep() {
    Send(plink::kTestDisplay);
    plink::HoldInReset(bridge_, handle_);
    Insert(48, kClearScreen);
    // The blank row left by the display section now stands at 49, so the closing lines start at
    // 50.
    Insert(50, Stars());
    Insert(51, "");
    Insert(52, kAllDone);
    Insert(53, "");
    ScrollTo(53);
    // No case handles 32, so a further Step() would do nothing until Release() sets kFinished.
    step = 32;
    // Every item passed; a voltage out of its limits fails the test all the same.
    std::string outside;
    for (const PowerState state : OutOfLimits())
        outside +=
            (outside.empty() ? "" : ", ") + VoltageText(*measured[static_cast<size_t>(state)]);
    (void)EndRecord(outside.empty() ? 0 : 1,  // a loss is in journalWhy
                    outside.empty() ? kAllDone : "Voltage out of its limits: " + outside);
    interval_ = kIdleIntervalMs;
    return Next::AllDone;
}

std::vector<PowerState> SelfTestRun::OutOfLimits() const {
    std::vector<PowerState> outside;
    // The index is the PowerState value. A state not yet measured is skipped, so it does not count
    // as out of limits.
    for (size_t k = 0; k < measured.size(); ++k) {
        const auto state = static_cast<PowerState>(k);
        if (measured[k] && !WithinLimit(limits_[state], *measured[k])) outside.push_back(state);
    }
    return outside;
}

void SelfTestRun::Release() {
    plink::ReleaseLines(bridge_, handle_);
    step = kFinished;
}

}  // namespace selftest
