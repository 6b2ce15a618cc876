#pragma once
// The self-test tool's window: detection of the one programmer under test on
// every tick of timer 101, Start and Pause, the test sequence (`SelfTestRun`)
// run one step per tick, and Save, which writes the list (the report) to a text
// file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "link/bridge.h"
#include "selftest/power_limits.h"
#include "selftest/self_test_run.h"
#include "selftest/texts.h"
#include "ui/dialog.h"

namespace selftest {

class CSelfTestDlg : public ui::Dialog {
public:
    // Controls.
    static constexpr int kReport = 1002;  // the list box: its lines are the report
    static constexpr int kStart = 1003;
    static constexpr int kPause = 1006;
    static constexpr int kSave = 1007;
    static constexpr int kAboutCommand = 0x10;

    static constexpr int TIMER_TEST = 101;
    static constexpr int kIdleIntervalMs = SelfTestRun::kIdleIntervalMs;

    // testStep values besides the steps 1 to 31.
    static constexpr int kIdle = SelfTestRun::kIdle;
    static constexpr int kFinished = SelfTestRun::kFinished;
    static constexpr int kFailed = SelfTestRun::kFailed;

    // The text colour of a measured voltage out of its limits, and of a failed item.
    static constexpr ui::Rgb kOutOfLimit{255, 0, 0};
    static constexpr ui::Rgb kFailedColour{255, 0, 0};

    // Where a failed test stopped: the step, the item's line as it was pending
    // ("     - 输出3V"), and whether the programmer gave no reply at all.
    struct Failure {
        int step = 0;
        std::string item;
        bool noReply = false;
    };

    CSelfTestDlg(ui::Host& host, plink::Bridge& bridge);
    ~CSelfTestDlg() override;

    void OnInitDialog() override;
    void OnOK() override;  // Enter presses Start, the default button
    void OnCancel() override;
    void OnCommand(int id) override;
    void OnTimer(int timerId) override;
    void OnSysCommand(int command) override;
    void OnDestroy() override;

    // The report as the list shows it now: every line but the closing line of a
    // test with values out of their limits, which is shown, never saved.
    std::vector<std::string> ReportLines();
    // Every line of the list.
    std::vector<std::string> ListLines();

    // Members as the window keeps them.
    int32_t lastDeviceCount = -1;
    plink::BridgeHandle deviceHandle;
    int32_t testStep = kIdle;
    uint8_t commandByte = 0;     // last byte sent
    uint8_t replyByte = 0;       // last byte received
    uint32_t transferCount = 0;  // bytes of the last transfer
    // The one programmer is held by another program: no test can start, and
    // each tick tries the open again.
    bool deviceInUse = false;

    // What a measured voltage is held against; the report's text stays as it is.
    PowerLimits limits;
    // The reply bytes of this test's power states, in PowerState order; nullopt
    // until measured.
    std::array<std::optional<uint8_t>, kPowerStates> measured;
    // Set when a step fails; cleared when detection starts afresh.
    std::optional<Failure> failure;
    // The row of the closing line that says a finished test failed on its values.
    std::optional<int> verdictRow;

    // Where each test is recorded (its origin's folder empty: nowhere), and whether a
    // record could not be written (the operator was told).
    journal::Origin journalOrigin;
    bool journalFailed = false;

private:
    // Detection at the start of a tick; true when a test step may follow.
    bool Detect();
    void FillList(uint32_t devices);
    // A test under way whose programmer was unplugged, or joined by another: what
    // was measured stays, the interruption named below it, and can be saved.
    void Interrupt(uint32_t devices);
    // The measured values out of their limits, named as the list names them.
    std::vector<OutOfLimit> OutOfLimitValues() const;
    // Tries again to open the programmer that another program held.
    void RetryOpen();
    // Lets go of the programmer: releases its lines and closes the handle.
    void ReleaseDevice();

    void OnStart();
    void OnPause();
    void OnSave();

    // One step of the test (`SelfTestRun`) and what the window does after it.
    void RunStep();
    // The run's state into the window's members.
    void Mirror();

    // The record of the test under way: begun by Start, ended by the last step, a
    // failure, a new detection or the window's end.
    void EndRecord(int code, const std::string& text);
    // Tells the operator when the run's record could not be written.
    void TellJournalLoss();
    std::optional<SelfTestRun> run_;

    plink::Bridge& bridge_;
};

// The About dialog of the tool.
class CAboutDlg : public ui::Dialog {
public:
    explicit CAboutDlg(ui::Host& host) : Dialog(host, "selftest_about_dlg") {}
};

// The application object: runs the window until it closes.
class CSelfTestApp {
public:
    CSelfTestApp(ui::Host& host, plink::Bridge& bridge) : host_(host), bridge_(bridge) {}
    // Returns false: the program ends when the window closes.
    bool InitInstance();
    // Where the tests are recorded.
    journal::Origin journalOrigin;

private:
    ui::Host& host_;
    plink::Bridge& bridge_;
};

}  // namespace selftest
