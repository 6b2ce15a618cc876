// The test sequence of CSelfTestDlg: one step per tick of timer 101, each
// sending at most one command byte (two at step 2) and reading at most one
// reply, paced by the timer alone. A step that fails marks its pending line
// failed, sets testStep to kFailed, says so in a box and sends nothing more.
#include "link/selftest_protocol.h"
#include "selftest/self_test_dlg.h"
#include "selftest/texts.h"

namespace selftest {

namespace {
constexpr int kPowerIntervalMs = 500;
constexpr int kScanIntervalMs = 2000;
constexpr int kLampIntervalMs = 1000;
constexpr int kDisplayIntervalMs = 3000;
constexpr int kLastScanStep = 22;
}  // namespace

void CSelfTestDlg::Send(uint8_t command) {
    commandByte = command;
    transferCount = plink::SendTestCommand(bridge_, deviceHandle, command) ? 1 : 0;
}

bool CSelfTestDlg::Receive() {
    uint8_t reply = 0;
    const bool received = plink::ReadTestReply(bridge_, deviceHandle, reply);
    transferCount = received ? 1 : 0;
    if (received) replyByte = reply;
    return received;
}

void CSelfTestDlg::Insert(int row, const std::string& text) {
    window().ListBoxInsert(kReport, row, text);
}

void CSelfTestDlg::Replace(int row, const std::string& text) {
    window().ListBoxDelete(kReport, row);
    window().ListBoxInsert(kReport, row, text);
}

void CSelfTestDlg::ScrollTo(int row) {
    window().ListBoxSetTopIndex(kReport, row);
}

void CSelfTestDlg::Restart(int intervalMs) {
    SetTimer(TIMER_TEST, intervalMs);
}

void CSelfTestDlg::RunStep() {
    switch (testStep) {
        case 1:
            // The programmer leaves reset.
            plink::ReleaseLines(bridge_, deviceHandle);
            testStep = 2;
            break;
        case 2:
            KillTimer(TIMER_TEST);
            Send(plink::kTestOpen);
            Send(plink::kTestPower);
            Insert(6, Stars());
            Insert(7, "");
            Insert(8, kPowerTest);
            Insert(9, kOutput3V);
            Insert(10, "");
            ScrollTo(10);
            testStep = 3;
            Restart(kPowerIntervalMs);
            break;
        case 3:
            PowerStep(PowerState::Output3V, kOutput3V, kOutput5V, plink::kTestPower);
            break;
        case 4:
            PowerStep(PowerState::Output5V, kOutput5V, kNoOutput, plink::kTestPower);
            break;
        case 5:
            KillTimer(TIMER_TEST);
            PowerStep(PowerState::NoOutput, kNoOutput, nullptr, plink::kTestFlash);
            Restart(kPowerIntervalMs);
            break;
        case 6:
            EraseStep();
            break;
        case 23:
            KillTimer(TIMER_TEST);
            Send(plink::kTestLamp);
            Insert(34, Stars());
            Insert(35, "");
            Insert(36, kLampTest);
            Insert(37, kGreenLamp);
            Insert(38, "");
            ScrollTo(38);
            testStep = 24;
            Restart(kLampIntervalMs);
            break;
        case 24:
        case 25:
        case 26: {
            static const char* const lamps[] = {kYellowLamp, kRedLamp, kAllLamps};
            Send(plink::kTestLamp);
            Insert(testStep + 14, lamps[testStep - 24]);
            ScrollTo(testStep + 15);
            ++testStep;
            break;
        }
        case 27:
            // The fifth pattern adds no line.
            Send(plink::kTestLamp);
            testStep = 28;
            break;
        case 28:
            KillTimer(TIMER_TEST);
            Send(plink::kTestDisplay);
            Insert(42, Stars());
            Insert(43, "");
            Insert(44, kDisplayTest);
            Insert(45, kWelcomeScreen);
            Insert(46, "");
            ScrollTo(46);
            testStep = 29;
            Restart(kDisplayIntervalMs);
            break;
        case 29:
        case 30: {
            static const char* const patterns[] = {kAnimation, kBlackScreen};
            Send(plink::kTestDisplay);
            Insert(testStep + 17, patterns[testStep - 29]);
            ScrollTo(testStep + 18);
            ++testStep;
            break;
        }
        case 31:
            FinalStep();
            break;
        default:
            if (testStep >= 7 && testStep <= kLastScanStep) ScanStep();
            break;  // idle, finished or failed: nothing to do
    }
}

// Steps 3 to 5: the voltage measured in the pending output state, then the next
// state (or, after the last one, the flash test). A value out of its limits is
// shown in red.
void CSelfTestDlg::PowerStep(PowerState state, const char* text, const char* next,
                             uint8_t command) {
    const int row = 9 + static_cast<int>(state);
    if (!Receive()) {
        Fail(row, text, kPowerTest, true, kPowerIntervalMs);
        return;
    }
    Send(command);
    Replace(row, std::string(text) + kMeasured + VoltageText(replyByte));
    measured[static_cast<size_t>(state)] = replyByte;
    if (!WithinLimit(limits[state], replyByte))
        window().ListBoxSetRowColour(kReport, row, kOutOfLimit);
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
    ++testStep;
}

// Step 6: the result of the full erase, and the scan of the first range.
void CSelfTestDlg::EraseStep() {
    KillTimer(TIMER_TEST);
    if (!Receive() || replyByte != 0) {
        Fail(16, kFullErase, kFlashTest, transferCount == 0, kScanIntervalMs);
    } else {
        Send(plink::kTestFlash);
        Replace(16, kFullErasePassed);
        Insert(17, RangeLine(0));
        ScrollTo(18);
        testStep = 7;
    }
    Restart(kScanIntervalMs);
}

// Steps 7 to 22: the result of range d, and the scan of the next one.
void CSelfTestDlg::ScanStep() {
    const int d = testStep - 7;
    const int row = testStep + 10;
    if (!Receive() || replyByte != 0) {
        Fail(row, RangeLine(d), kFlashTest, transferCount == 0, kScanIntervalMs);
        return;
    }
    const bool last = testStep == kLastScanStep;
    if (!last) Send(plink::kTestFlash);
    Replace(row, RangePassed(d));
    if (!last) {
        Insert(row + 1, RangeLine(d + 1));
        ScrollTo(row + 2);
    } else {
        ScrollTo(33);
    }
    ++testStep;
}

void CSelfTestDlg::Fail(int row, const std::string& item, const char* group, bool noReply,
                        int intervalMs) {
    Replace(row, item + (noReply ? kNoReplyMark : kFailedMark));
    window().ListBoxSetRowColour(kReport, row, kFailedColour);
    ScrollTo(row + 1);
    failure = Failure{testStep, item, noReply};
    EndRecord(1, item + (noReply ? kNoReplyMark : kFailedMark));
    testStep = kFailed;
    // Nothing is left to pause; Save comes with the next tick.
    window().Enable(kPause, false);
    // No tick runs while the box is open.
    KillTimer(TIMER_TEST);
    MessageBox(
        {kFailedTitle, FailureText(group, item, noReply), base::Icon::Error, base::Buttons::Ok});
    Restart(intervalMs);
}

// Step 31: the last display pattern, the closing lines and message; the
// programmer is held in reset until the message is closed.
void CSelfTestDlg::FinalStep() {
    KillTimer(TIMER_TEST);
    Send(plink::kTestDisplay);
    plink::HoldInReset(bridge_, deviceHandle);
    Insert(48, kClearScreen);
    Insert(50, Stars());
    Insert(51, "");
    Insert(52, kAllDone);
    Insert(53, "");
    ScrollTo(53);
    testStep = 32;
    {
        // Every item passed; a voltage out of its limits fails the test all the same.
        std::string outside;
        for (size_t k = 0; k < measured.size(); ++k) {
            const auto value = measured[k];
            if (value && !WithinLimit(limits[static_cast<PowerState>(k)], *value))
                outside += (outside.empty() ? "" : ", ") + VoltageText(*value);
        }
        EndRecord(outside.empty() ? 0 : 1,
                  outside.empty() ? kAllDone : "Voltage out of its limits: " + outside);
    }
    window().Enable(kSave, true);
    window().Enable(kPause, false);
    MessageBox({kDoneTitle, kAllDone, base::Icon::None, base::Buttons::Ok});
    Restart(kIdleIntervalMs);
    plink::ReleaseLines(bridge_, deviceHandle);
    testStep = kFinished;
}

}  // namespace selftest
