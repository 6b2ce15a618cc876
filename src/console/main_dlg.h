#pragma once
// The main window: every programmer that is plugged in, up to eight, with what
// each holds; the scan timer that rebuilds the list when the device count
// changes; the selected line as the current programmer.
#include <array>
#include <string>
#include <vector>

#include "base/desktop_viewers.h"
#include "console/gang_model.h"
#include "console/gang_run.h"
#include "link/link_control.h"
#include "operations/console_state.h"
#include "ui/dialog.h"

namespace console {

class CMainDlg : public ui::Dialog {
public:
    // Controls.
    static constexpr int kList = 1000;
    static constexpr int kStart = 1001;
    static constexpr int kStatus = 1002;
    static constexpr int kOfflineSet = 1004;
    static constexpr int kOnlineTest = 1006;
    static constexpr int kFirstProgress = 1013;  // 1013 to 1020, one per line
    static constexpr int kLog = 1032;
    static constexpr int kHelp = 1047;
    // The production report of the station's journal, written into the data folder
    // and opened in the web browser.
    static constexpr int kReport = 1060;
    static constexpr int kPicture = 149;
    static constexpr int kAboutCommand = 16;

    // Asked before the console closes with programmers listed.
    static constexpr const char* kCloseQuestion = "Programmers are attached.\nClose the console?";

    // Offered once, at the first scan with programmers listed, when no station
    // file numbers the lines; remembered in the settings file.
    static constexpr const char* kNumberingQuestion =
        "No station file numbers the lines: they follow the USB port order only, so "
        "a programmer pulled out moves the ones after it up a line.\n"
        "Keep the present sockets as the station's numbering?";
    static constexpr const char* kNumberingSection = "Station";
    static constexpr const char* kNumberingOfferedKey = "Numbering offered";
    // After the status line's count while the lines follow the port order.
    static constexpr const char* kPortOrderNote = "; lines numbered by USB port order only";

    static constexpr int TIMER_SCAN = 132;
    static constexpr int kScanIntervalMs = 200;
    static constexpr int TIMER_EPV = 130;  // the gang run, every GangRun::kIntervalMs

    CMainDlg(ui::Host& host, plink::Bridge& bridge, operations::ConsoleState& state);

    void OnInitDialog() override;
    // Esc (the window has no Cancel button): during a gang run it cancels the
    // run, with the results shown it is Back; in the idle window it closes the
    // console, asking first while programmers are listed.
    void OnCancel() override;
    // The close box or Alt+F4: during a gang run they cancel it and the window
    // stays; otherwise the window closes, asking first while programmers are
    // listed.
    void OnClose() override;
    void OnCommand(int id) override;
    void OnTimer(int timerId) override;
    void OnSysCommand(int command) override;
    void OnListItemChanged(int id, int row) override;
    // The hidden gesture into the firmware update, on the empty list.
    void OnListDoubleClick(int id, int row) override;
    void OnListRightDoubleClick(int id) override;

    void ScanProgrammers();

    // Members as the window keeps them.
    std::array<plink::BridgeHandle, 8> handles{};
    // The bridge device index each line was opened from, -1 for none: lines are
    // numbered among the programmers that answered, devices by where they sit.
    std::array<int, 8> lineDevice{-1, -1, -1, -1, -1, -1, -1, -1};
    int selectedIndex = -1;
    uint32_t deviceCount = 0;
    // The gang run's lines: the list is drawn from them while it runs.
    GangModel gang;
    GangRun gangRun{*this};
    // Where Log and Help look for the desktop's viewers when it would not open a file.
    base::DesktopPlaces desktop = base::DesktopPlaces::FromEnvironment();
    // Low byte: gesture stage (0 none, 1 left double-click seen, 2 then a right
    // one); above it: scan ticks since the first left double-click.
    uint32_t updateGesture = 0;

private:
    friend class GangRun;
    void CloseAllLines();
    // Whether the console may close: yes without programmers, else the
    // operator's answer (No unless chosen).
    bool ConfirmClose();
    // Every programmer reset, released and closed; the window ends.
    void CloseWindow();
    // Records device `device`, which got no line, and why (BridgeOpen's result,
    // the step that failed); the serial numbers of those in use go to `inUse`.
    void Unlisted(uint32_t device, int opened, const std::string& step,
                  std::vector<std::string>& inUse);
    // Whether a programmer another program held at the last scan can be opened now.
    bool InUseProgrammerFreed();
    // Off-line Set and On-line Test: reset and take, read, then the Single Operation dialog.
    void EnterSingleOperation(bool offline);
    // Log, Report and Help: the file with the desktop's program of `kind`, or `failure`
    // when that fails, then the viewer that is missing for a file that is
    // there, then `lastLine` (when not empty).
    void OpenDesktopFile(const std::string& path, const std::string& failure,
                         const std::string& lastLine, const base::ViewerKind& kind);
    // The report of the whole journal as "Orva Family Brisko Report.html" in the data
    // folder, then opened as Log opens the log.
    void WriteAndOpenReport();
    void EnterFirmwareUpdate();
    // Whether the lines follow the USB port order only (no station file pins them).
    bool PortOrderOnly();
    // The station's numbering offered, once (see kNumberingQuestion).
    void OfferNumbering();

    plink::Bridge& bridge_;
    operations::ConsoleState& state_;
    plink::Link link_;
    bool numberingToOffer_ = false;
};

}  // namespace console
