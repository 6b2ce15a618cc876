#include "selftest/self_test_dlg.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/safe_file.h"
#include "link/numbered_transport.h"
#include "link/selftest_protocol.h"
#include "selftest/report_file.h"
#include "selftest/texts.h"

namespace selftest {

namespace {

// A file that can be opened for reading counts as there.
bool Exists(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Qt's chooser speaks the tool's language whether or not Qt's translations are installed.
ui::ChooserWords SaveChooserWords() {
    return {kLookIn,     kFileNameLabel, kFileTypeLabel,
            kSaveButton, kCancelButton,  {kNameColumn, kSizeColumn, kTypeColumn, kDateColumn},
            kFolderType, kFileType,      "zh_CN"};
}

}  // namespace

CSelfTestDlg::CSelfTestDlg(ui::Host& host, plink::Bridge& bridge)
    : Dialog(host, "selftest_dlg"), bridge_(bridge) {}

CSelfTestDlg::~CSelfTestDlg() {
    ReleaseDevice();
}

bool CSelfTestApp::InitInstance() {
    CSelfTestDlg dlg(host_, bridge_);
    dlg.journalOrigin = journalOrigin;
    dlg.DoModal();
    return false;
}

void CSelfTestDlg::OnInitDialog() {
    window().AddSystemMenuEntry(kAboutCommand, kAboutEntry);
    SetTimer(TIMER_TEST, kIdleIntervalMs);
}

void CSelfTestDlg::ReleaseDevice() {
    if (!deviceHandle.IsOpen()) return;
    // Out of reset, so the programmer is not left held by a handle no one owns.
    plink::ReleaseLines(bridge_, deviceHandle);
    bridge_.BridgeClose(deviceHandle);
    deviceHandle = plink::kNoHandle;
}

std::vector<std::string> CSelfTestDlg::ListLines() {
    std::vector<std::string> lines;
    const int count = window().ListBoxCount(kReport);
    for (int row = 0; row < count; ++row) lines.push_back(window().ListBoxText(kReport, row));
    return lines;
}

std::vector<std::string> CSelfTestDlg::ReportLines() {
    std::vector<std::string> lines = ListLines();
    if (verdictRow && *verdictRow < static_cast<int>(lines.size()))
        lines.erase(lines.begin() + *verdictRow);
    return lines;
}

void CSelfTestDlg::OnTimer(int timerId) {
    if (timerId != TIMER_TEST) return;
    if (Detect()) RunStep();
}

bool CSelfTestDlg::Detect() {
    uint32_t n = 0;
    if (bridge_.BridgeGetNumDevices(n) != plink::kBridgeSuccess) n = 0;
    if (static_cast<int64_t>(n) != lastDeviceCount) {
        lastDeviceCount = static_cast<int32_t>(n);
        // Once the sequence has shown its first lines (past step 2), they are kept.
        if (run_ && testStep > 2 && testStep < kFinished)
            Interrupt(n);
        else
            FillList(n);
        return false;
    }
    if (n != 1) return false;
    if (deviceInUse) {
        RetryOpen();
        return false;
    }
    if (testStep < 0) {
        window().Enable(kSave, true);
        return false;
    }
    return true;
}

void CSelfTestDlg::FillList(uint32_t devices) {
    auto& w = window();
    // The programmer seen so far may be gone or be one of several now: it is
    // let go before anything else, and opened afresh when it is the only one.
    ReleaseDevice();
    while (w.ListBoxCount(kReport) > 0) w.ListBoxDelete(kReport, 0);
    w.ListBoxAdd(kReport, "");
    if (devices == 1) {
        std::string serial;
        bridge_.BridgeGetProductString(0, serial, plink::kSerialNumber);
        w.ListBoxAdd(kReport, kOneProgrammer);
        w.ListBoxAdd(kReport, std::string(kSerialNumber) + serial);
        w.ListBoxAdd(kReport, "");
        // Another program's hold is named, and no test starts on a programmer it
        // holds. Any other failed open leaves no handle, and the first step then
        // reports no reply.
        deviceInUse = plink::OpenForSelfTest(bridge_, 0, deviceHandle) == plink::kBridgeDeviceBusy;
        w.ListBoxAdd(kReport, deviceInUse ? kInUse : kClickStart);
        w.ListBoxAdd(kReport, "");
        w.ListBoxSetTopIndex(kReport, 5);
    } else {
        deviceInUse = false;
        w.ListBoxAdd(kReport, devices == 0 ? kNoProgrammer : kSeveralProgrammers);
    }
    w.Enable(kStart, devices == 1 && !deviceInUse);
    w.Enable(kPause, devices == 1 && !deviceInUse);
    EndRecord(1, "Stopped: the programmer was detected again");
    run_.reset();
    testStep = kIdle;
    measured = {};
    failure.reset();
    verdictRow.reset();
    w.Enable(kSave, false);
}

void CSelfTestDlg::Interrupt(uint32_t devices) {
    auto& w = window();
    ReleaseDevice();
    deviceInUse = false;
    const int row = w.ListBoxCount(kReport);
    w.ListBoxAdd(kReport,
                 std::string(kInterrupted) + (devices == 0 ? kNoProgrammer : kSeveralProgrammers));
    w.ListBoxSetRowColour(kReport, row, kFailedColour);
    w.ListBoxSetTopIndex(kReport, row);
    w.Enable(kStart, false);
    w.Enable(kPause, false);
    w.Enable(kSave, true);
    EndRecord(1, devices == 0 ? "Interrupted: the programmer was unplugged"
                              : "Interrupted: another programmer was plugged in");
    run_.reset();
    // No test can start until a programmer is detected afresh, which begins a new list.
    testStep = kIdle;
    failure.reset();
}

std::vector<OutOfLimit> CSelfTestDlg::OutOfLimitValues() const {
    static const char* const items[kPowerStates] = {kOutput3V, kOutput5V, kNoOutput};
    std::vector<OutOfLimit> values;
    if (!run_) return values;
    for (const PowerState state : run_->OutOfLimits()) {
        const auto k = static_cast<size_t>(state);
        values.push_back(
            {items[k], VoltageText(*run_->measured[k]), ChineseLimitText(limits[state])});
    }
    return values;
}

void CSelfTestDlg::RetryOpen() {
    if (plink::OpenForSelfTest(bridge_, 0, deviceHandle) == plink::kBridgeDeviceBusy) return;
    // Let go by the other program: ready for a test as if newly found.
    deviceInUse = false;
    window().ListBoxDelete(kReport, 4);
    window().ListBoxInsert(kReport, 4, kClickStart);
    window().Enable(kStart, true);
    window().Enable(kPause, true);
}

void CSelfTestDlg::OnCommand(int id) {
    switch (id) {
        case kStart:
            OnStart();
            break;
        case kPause:
            OnPause();
            break;
        case kSave:
            OnSave();
            break;
        default:
            break;
    }
}

void CSelfTestDlg::OnStart() {
    if (testStep == kIdle) {
        run_.emplace(bridge_, deviceHandle, limits);
        run_->insert = [this](int row, const std::string& text) {
            window().ListBoxInsert(kReport, row, text);
        };
        run_->replace = [this](int row, const std::string& text) {
            window().ListBoxDelete(kReport, row);
            window().ListBoxInsert(kReport, row, text);
        };
        run_->scrollTo = [this](int row) { window().ListBoxSetTopIndex(kReport, row); };
        run_->markRed = [this](int row) {
            window().ListBoxSetRowColour(kReport, row, kFailedColour);
        };
        run_->Begin(journalOrigin, host_.clock());
        testStep = run_->step;
        SetTimer(TIMER_TEST, kIdleIntervalMs);
    } else {
        // Resumes a paused test at the pace of the step it stands at.
        SetTimer(TIMER_TEST, testStep >= 7 && testStep <= 22 ? 2000 : 1000);
    }
    window().Enable(kStart, false);
    window().Enable(kPause, true);
}

void CSelfTestDlg::OnPause() {
    KillTimer(TIMER_TEST);
    window().Enable(kStart, true);
    window().Enable(kPause, false);
}

void CSelfTestDlg::OnSave() {
    for (;;) {
        ui::FileChoice choice;
        choice.title = kSaveTitle;
        choice.filter = kSaveFilter;
        choice.words = SaveChooserWords();
        const auto chosen = host_.ChooseFileToSave(choice);
        if (!chosen) return;
        const std::string path = ReportFileName(*chosen);
        // A link, a FIFO, a device or a folder is never written over: said at
        // once, and another file can be chosen.
        if (const std::string refused = base::WhyNotReplaceable(path); !refused.empty()) {
            MessageBox({kErrorTitle, std::string(kNotSaved) + path + "\n" + refused,
                        base::Icon::Error, base::Buttons::Ok});
            continue;
        }
        if (Exists(path) && MessageBox({kWarningTitle, kOverwriteQuestion, base::Icon::Warning,
                                        base::Buttons::YesNo}) != base::Answer::Yes) {
            continue;
        }
        ReportError error;
        if (WriteReportFile(path, ReportLines(), ReportEncoding::Gbk, error)) {
            MessageBox({kDoneTitle, kSaved, base::Icon::None, base::Buttons::Ok});
            return;
        }
        if (error.unencodable) {
            // Nothing was written, and no other file would take the report either.
            MessageBox(
                {kErrorTitle,
                 std::string(kNotSaved) + path + "\n" +
                     UnencodableText(error.unencodable->line + 1, error.unencodable->character),
                 base::Icon::Error, base::Buttons::Ok});
            return;
        }
        // Nothing was written: say so, and let the operator choose another file.
        MessageBox({kErrorTitle, std::string(kNotSaved) + path + "\n" + error.reason,
                    base::Icon::Error, base::Buttons::Ok});
    }
}

void CSelfTestDlg::OnSysCommand(int command) {
    if ((command & 0xFFF0) != kAboutCommand) return;
    CAboutDlg about(host_);
    about.DoModal();
}

void CSelfTestDlg::OnOK() {
    // The window has no OK button: Enter presses Start, the default button, when
    // that is enabled, and never closes the window.
}

void CSelfTestDlg::OnCancel() {
    EndDialog(ui::kIdCancel);
}

void CSelfTestDlg::OnDestroy() {
    KillTimer(TIMER_TEST);
    EndRecord(1, "Stopped before its end");
    ReleaseDevice();
}

void CSelfTestDlg::EndRecord(int code, const std::string& text) {
    if (!run_) return;
    (void)run_->EndRecord(code, text);  // a loss is told here
    TellJournalLoss();
}

void CSelfTestDlg::TellJournalLoss() {
    if (!run_ || !run_->journalLost) return;
    run_->journalLost = false;
    journalFailed = true;
    MessageBox({kErrorTitle, std::string(kJournalNotWritten) + run_->journalWhy, base::Icon::Error,
                base::Buttons::Ok});
}

void CSelfTestDlg::Mirror() {
    testStep = run_->step;
    commandByte = run_->commandByte;
    replyByte = run_->replyByte;
    transferCount = run_->transferCount;
    measured = run_->measured;
    if (run_->failure)
        failure = Failure{run_->failure->step, run_->failure->item, run_->failure->noReply};
}

void CSelfTestDlg::RunStep() {
    if (!run_) return;
    const SelfTestRun::Next next = run_->Step();
    Mirror();
    TellJournalLoss();
    switch (next) {
        case SelfTestRun::Next::Same:
            return;
        case SelfTestRun::Next::Restart:
            KillTimer(TIMER_TEST);
            SetTimer(TIMER_TEST, run_->interval());
            return;
        case SelfTestRun::Next::Failed:
            // Nothing is left to pause; Save comes with the next tick.
            window().Enable(kPause, false);
            // No tick runs while the box is open.
            KillTimer(TIMER_TEST);
            MessageBox(
                {kFailedTitle,
                 FailureText(run_->failure->group, run_->failure->item, run_->failure->noReply),
                 base::Icon::Error, base::Buttons::Ok});
            SetTimer(TIMER_TEST, run_->interval());
            return;
        case SelfTestRun::Next::AllDone:
            // The programmer is held in reset until the message is closed.
            KillTimer(TIMER_TEST);
            window().Enable(kSave, true);
            window().Enable(kPause, false);
            if (const auto outside = OutOfLimitValues(); outside.empty()) {
                MessageBox({kDoneTitle, kAllDone, base::Icon::None, base::Buttons::Ok});
            } else {
                // Every item ran, but the unit failed on its values: the list ends
                // saying so, in view, and the box names each value with its limits.
                // The report itself stays that of the run.
                const int row = window().ListBoxCount(kReport);
                window().ListBoxAdd(kReport, OutOfLimitsLine(outside));
                window().ListBoxSetRowColour(kReport, row, kFailedColour);
                window().ListBoxSetTopIndex(kReport, row);
                verdictRow = row;
                MessageBox(
                    {kFailedTitle, OutOfLimitsText(outside), base::Icon::Error, base::Buttons::Ok});
            }
            SetTimer(TIMER_TEST, run_->interval());
            run_->Release();
            Mirror();
            return;
    }
}

}  // namespace selftest
