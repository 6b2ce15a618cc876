#include "console/main_dlg.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/ini_file.h"
#include "console/discovery.h"
#include "console/init_dlg.h"
#include "journal/report.h"
#include "link/commands.h"
#include "link/numbered_transport.h"
#include "operations/single_oper_dlg.h"
#include "update/update_entry.h"

namespace console {

namespace {
constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kGreen{0, 255, 0};
}  // namespace

CMainDlg::CMainDlg(ui::Host& host, plink::Bridge& bridge, operations::ConsoleState& state)
    : Dialog(host, "main_dlg"),
      bridge_(bridge),
      state_(state),
      link_{bridge, host.clock(), host, state.link} {}

void CMainDlg::OnInitDialog() {
    auto& w = window();
    w.AddSystemMenuEntry(kAboutCommand, "&About Varnell Brisko");
    w.ListSetColours(kList, kBlack, kBlack, kGreen);
    w.ListSetColumns(kList, MainListColumns());
    for (int i = 0; i < kMaxProgrammers; ++i) w.SetBackground(kFirstProgress + i, kBlack);
    gang.phase = GangRunPhase::Idle;
    handles.fill(plink::kNoHandle);
    for (auto& line : gang.lines) line.takesPart = false;
    ScanProgrammers();
    std::error_code ec;
    numberingToOffer_ = gang.count > 0 && PortOrderOnly() &&
                        !std::filesystem::exists(state_.PathOf(plink::kStationFileName), ec) &&
                        base::GetProfileString(state_.PathOf(operations::kSettingsFile),
                                               kNumberingSection, kNumberingOfferedKey) != "1";
    SetTimer(TIMER_SCAN, kScanIntervalMs);
}

bool CMainDlg::PortOrderOnly() {
    const plink::NumberedTransport* numbering = plink::NumberingOf(bridge_.transport());
    return numbering && numbering->Layout().empty();
}

void CMainDlg::OfferNumbering() {
    numberingToOffer_ = false;
    const std::string settings = state_.PathOf(operations::kSettingsFile);
    const base::ProfileEntry asked[] = {{kNumberingSection, kNumberingOfferedKey, "1"}};
    // Asked once: a settings file that can not be written asks again next time.
    (void)base::ChangeProfile(settings, host_.clock(), std::span(asked), nullptr);
    if (MessageBox({"INFO", kNumberingQuestion, base::Icon::Question, base::Buttons::YesNo}) !=
        base::Answer::Yes)
        return;
    plink::NumberedTransport* numbering = plink::NumberingOf(bridge_.transport());
    plink::StationLayout pinned;
    std::vector<std::string> leftOut;
    std::string error;
    if (!numbering ||
        !plink::PinCurrentLines(bridge_.transport(), numbering->Layout(), pinned, leftOut, error)) {
        MessageBox(base::ErrorBox("The station's numbering is not kept: " + error));
        return;
    }
    if (pinned.empty()) {
        MessageBox(base::ErrorBox(
            "The station's numbering is not kept: no programmer's USB port can be found."));
        return;
    }
    const std::string path = state_.PathOf(plink::kStationFileName);
    if (const base::Status written = plink::WriteStationFile(path, pinned); !written) {
        MessageBox(base::ErrorBox(plink::StationFileSentence(written.error())));
        return;
    }
    numbering->SetLayout(pinned);
    std::string text = "The station's numbering is kept in " + path + ".";
    for (const auto& serial : leftOut)
        text += "\nProgrammer " + serial + " is left out: its USB port can not be found.";
    MessageBox(base::InfoBox(text));
    // The lines are pinned now: the status line stops saying otherwise.
    auto& w = window();
    std::string status = w.Text(kStatus);
    const std::string note = kPortOrderNote;
    if (const size_t at = status.rfind(note); at != std::string::npos)
        status.erase(at, note.size());
    w.SetText(kStatus, status);
}

void CMainDlg::CloseAllLines() {
    for (auto& handle : handles) {
        if (handle.IsOpen()) bridge_.BridgeClose(handle);
        handle = plink::kNoHandle;
    }
    state_.link.programmerNames.clear();
}

void CMainDlg::ScanProgrammers() {
    uint32_t n = 0;
    if (bridge_.BridgeGetNumDevices(n) != plink::kBridgeSuccess) n = 0;
    if (n == deviceCount && !InUseProgrammerFreed()) return;
    KillTimer(TIMER_SCAN);
    deviceCount = n;
    auto& w = window();
    if (n > static_cast<uint32_t>(kMaxProgrammers)) {
        MessageBox({"ERROR", "More programmers are detected.", base::Icon::Warning});
        w.Enable(kStart, false);
        SetTimer(TIMER_SCAN, kScanIntervalMs);
        return;
    }
    CloseAllLines();
    w.ListDeleteAll(kList);
    gang.count = 0;
    gang.unlisted.clear();
    lineDevice.fill(-1);

    int k = 0;
    std::vector<std::string> inUse;
    // Side by side: the list takes about the time of one programmer.
    const std::vector<OpenedProgrammer> opened = OpenProgrammers(link_, n);
    for (uint32_t i = 0; i < n; ++i) {
        const OpenedProgrammer& device = opened[i];
        if (!device.Answered()) {
            Unlisted(i, device.openResult, device.failedStep, inUse);
            continue;
        }
        handles[k] = device.handle;
        // The shared copy is the record of the line being listed.
        state_.link.ProgrammerInfo = device.info;
        lineDevice[k] = static_cast<int>(i);
        // The line of the socket, not of the list: a line with no programmer, or
        // one that does not answer, leaves a gap and moves no other.
        const int number = plink::LineNumberOf(bridge_.transport(), i);
        const std::string sn = SnText(number);
        w.ListInsert(kList, k, sn);
        const auto texts = LineTexts(state_.link.ProgrammerInfo);
        for (int column = 1; column <= 4; ++column)
            w.ListSetText(kList, k, column, texts[column - 1]);
        w.ListSetCheck(kList, k, true);
        state_.link.programmerNames[handles[k].id] = "No." + sn;
        gang.Listed(k, number, texts);
        {
            GangLine& line = gang.lines[static_cast<size_t>(k)];
            const plink::InfoRecord& info = state_.link.ProgrammerInfo;
            line.storeHoldsFile = info.TypeCode() != 0xFF &&
                                  info.bytes[plink::InfoRecord::kProductNumber] != 0xFF &&
                                  info.FileSize() != 0xFFFFFFFF;
            line.storedSize = info.FileSize();
            line.storedPages = info.PageCount();
            line.storedStamp = info.ModifyTime();
            if (bridge_.BridgeGetProductString(i, line.serial, plink::kSerialNumber) !=
                plink::kBridgeSuccess)
                line.serial.clear();
            if (bridge_.BridgeGetProductString(i, line.portPath, plink::kPortPath) !=
                plink::kBridgeSuccess)
                line.portPath.clear();
        }
        gang.count = ++k;
    }

    if (k == 0) {
        w.Enable(kOfflineSet, false);
        w.Enable(kOnlineTest, false);
        w.Enable(kStart, false);
        w.SetText(kStatus, StatusText(0, inUse));
        selectedIndex = -1;
    } else {
        w.Enable(kStart, true);
        w.Enable(kOfflineSet, true);
        w.Enable(kOnlineTest, true);
        w.SetText(kStatus, StatusText(k, inUse) + (PortOrderOnly() ? kPortOrderNote : ""));
        if (selectedIndex == -1 || selectedIndex >= k) selectedIndex = 0;
        w.ListSelect(kList, selectedIndex);
        // Not checked: the operations reset and take it again before they start.
        (void)plink::WriteLinkMode(link_, handles[selectedIndex], plink::kLinkTake);
        state_.CurrentProgrammer = handles[selectedIndex];
        state_.CurrentProgrammerSn = w.ListText(kList, selectedIndex, 0);
        state_.CurrentProgrammerLine = plink::LineNumberOf(
            bridge_.transport(), static_cast<uint32_t>(lineDevice[selectedIndex]));
    }
    SetTimer(TIMER_SCAN, kScanIntervalMs);
}

void CMainDlg::Unlisted(uint32_t device, int opened, const std::string& step,
                        std::vector<std::string>& inUse) {
    GangUnlisted u;
    u.device = static_cast<int>(device);
    if (bridge_.BridgeGetProductString(device, u.serial, plink::kSerialNumber) !=
        plink::kBridgeSuccess)
        u.serial.clear();
    u.why = UnlistedReasonOf(opened, step);
    if (u.serial.empty())  // its line then
        u.serial = std::to_string(plink::LineNumberOf(bridge_.transport(), device));
    if (u.why == UnlistedReason::InUse) inUse.push_back(u.serial);
    gang.unlisted.push_back(u);
}

bool CMainDlg::InUseProgrammerFreed() {
    // Another program letting go of a programmer changes no device count; the
    // ones it held are tried at every scan, so they are listed once free.
    for (const auto& u : gang.unlisted) {
        if (u.why != UnlistedReason::InUse) continue;
        plink::BridgeHandle probe;
        if (bridge_.BridgeOpen(static_cast<uint32_t>(u.device), probe) != plink::kBridgeSuccess)
            continue;
        bridge_.BridgeClose(probe);
        return true;
    }
    return false;
}

void CMainDlg::OnListItemChanged(int id, int row) {
    // During a run and while its results are shown the programmers belong to it.
    if (id != kList || gang.phase != GangRunPhase::Idle) return;
    auto& w = window();
    if (row < 0) {
        w.Enable(kOfflineSet, false);
        w.Enable(kOnlineTest, false);
        return;
    }
    if (w.ListSelected(kList) != row || row >= kMaxProgrammers) return;
    w.Enable(kOfflineSet, true);
    w.Enable(kOnlineTest, true);
    state_.CurrentProgrammer = handles[row];
    if (row != selectedIndex) {
        // Not checked: the operations reset and take it again before they start.
        if (selectedIndex != -1)
            (void)plink::WriteLinkMode(link_, handles[selectedIndex], plink::kLinkRelease);
        (void)plink::WriteLinkMode(link_, handles[row], plink::kLinkTake);
        selectedIndex = row;
        state_.CurrentProgrammerSn = w.ListText(kList, row, 0);
        state_.CurrentProgrammerLine =
            plink::LineNumberOf(bridge_.transport(), static_cast<uint32_t>(lineDevice[row]));
    }
}

void CMainDlg::OnTimer(int timerId) {
    if (timerId == TIMER_EPV) gangRun.OnTick();
    if (timerId != TIMER_SCAN) return;
    if (updateGesture != 0) {
        updateGesture += 0x100;
        if (updateGesture > 0x800) updateGesture = 0;  // too slow: the gesture starts over
    }
    KillTimer(TIMER_SCAN);
    // From Start to Back the run owns the list, the check marks and the handles.
    if (gang.phase != GangRunPhase::Idle) return;
    auto& w = window();
    for (int i = 0; i < kMaxProgrammers; ++i)
        gang.lines[static_cast<size_t>(i)].takesPart =
            i < w.ListCount(kList) && w.ListCheck(kList, i);
    ScanProgrammers();
    if (numberingToOffer_ && gang.count > 0) OfferNumbering();
    SetTimer(TIMER_SCAN, kScanIntervalMs);
}

void CMainDlg::OnListDoubleClick(int id, int /*row*/) {
    if (id != kList) return;
    if (window().ListCount(kList) != 0) {
        updateGesture = 0;
    } else if ((updateGesture & 0xFF) == 2) {
        EnterFirmwareUpdate();
    } else {
        updateGesture = 1;
    }
}

void CMainDlg::OnListRightDoubleClick(int id) {
    if (id != kList) return;
    if (window().ListCount(kList) != 0) {
        updateGesture = 0;
    } else if ((updateGesture & 0xFF) == 1) {
        updateGesture += 1;
    }
}

void CMainDlg::EnterFirmwareUpdate() {
    KillTimer(TIMER_SCAN);
    update::RunFirmwareUpdate(host_, bridge_, state_.CurrentProgrammer, state_.JournalOrigin());
    updateGesture = 0;
    SetTimer(TIMER_SCAN, kScanIntervalMs);
}

void CMainDlg::OnSysCommand(int command) {
    if ((command & ~0xF) != kAboutCommand) return;
    KillTimer(TIMER_SCAN);
    CAboutDlg about(host_);
    about.DoModal();
    // During a gang run and while its results are shown the scan stays stopped:
    // a rescan would clear the saved check marks and reopen every handle.
    if (gang.phase == GangRunPhase::Idle) SetTimer(TIMER_SCAN, kScanIntervalMs);
}

void CMainDlg::OnCommand(int id) {
    switch (id) {
        case kStart:
            gangRun.OnButton();
            break;
        case kOfflineSet:
            EnterSingleOperation(true);
            break;
        case kOnlineTest:
            EnterSingleOperation(false);
            break;
        case kLog:
            OpenDesktopFile(state_.PathOf(operations::kHistoryLogFile), "Can not open log file!",
                            "", base::kTextViewer);
            break;
        case kReport:
            WriteAndOpenReport();
            break;
        case kHelp:
            // The path tells the operator where the manual was looked for.
            OpenDesktopFile(state_.SharePathOf(operations::kUserManualFile),
                            "Can not open user manual!",
                            state_.SharePathOf(operations::kUserManualFile), base::kPdfViewer);
            break;
        default:
            break;
    }
}

void CMainDlg::EnterSingleOperation(bool offline) {
    KillTimer(TIMER_SCAN);
    if (selectedIndex >= 0 && selectedIndex < kMaxProgrammers &&
        plink::ResetProgrammer(link_, handles[selectedIndex], true) &&
        plink::ReadSharedProgrammerInfo(link_, handles[selectedIndex])) {
        state_.OfflineMode = offline;
        // The dialog names the programmer by its line and its USB serial number.
        state_.CurrentProgrammerSerial.clear();
        if (lineDevice[selectedIndex] < 0 ||
            bridge_.BridgeGetProductString(static_cast<uint32_t>(lineDevice[selectedIndex]),
                                           state_.CurrentProgrammerSerial,
                                           plink::kSerialNumber) != plink::kBridgeSuccess)
            state_.CurrentProgrammerSerial.clear();
        state_.CurrentProgrammerPort.clear();
        if (lineDevice[selectedIndex] < 0 ||
            bridge_.BridgeGetProductString(static_cast<uint32_t>(lineDevice[selectedIndex]),
                                           state_.CurrentProgrammerPort,
                                           plink::kPortPath) != plink::kBridgeSuccess)
            state_.CurrentProgrammerPort.clear();
        operations::RunSingleOperDlg(host_, bridge_, state_);
        if (offline) {
            // Show what the programmer holds now.
            deviceCount = 0;
            ScanProgrammers();
        }
        auto& w = window();
        for (int i = 0; i < w.ListCount(kList) && i < kMaxProgrammers; ++i)
            w.ListSetCheck(kList, i, gang.lines[static_cast<size_t>(i)].takesPart);
    }
    // A failed read closed the programmer: it is no longer the current one.
    if (selectedIndex >= 0 && !handles[selectedIndex].IsOpen())
        state_.CurrentProgrammer = plink::kNoHandle;
    SetTimer(TIMER_SCAN, kScanIntervalMs);
}

void CMainDlg::WriteAndOpenReport() {
    const journal::Origin origin = state_.JournalOrigin();
    const std::string path = journal::ReportPath(origin.folder).string();
    // A long journal takes seconds to read: the window says it is busy, and what
    // was clicked meanwhile is dropped rather than acted on afterwards.
    auto& w = window();
    w.ShowBusy(true);
    const base::Status written = journal::WriteJournalReport(
        origin.folder, path, journal::FormatTime(std::chrono::system_clock::now()));
    w.ShowBusy(false);
    w.DiscardQueuedInput();
    if (!written) {
        MessageBox(base::ErrorBox("Can not write the report!\n" + written.error().Message()));
        return;
    }
    OpenDesktopFile(path, "Can not open the report!", path, base::kHtmlViewer);
}

void CMainDlg::OpenDesktopFile(const std::string& path, const std::string& failure,
                               const std::string& lastLine, const base::ViewerKind& kind) {
    // A missing file counts as a failure, whatever the desktop would make of it.
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(path, ec);
    if (exists && host_.OpenWithDesktop(path)) return;
    std::string text = failure;
    // The file is there: say what the desktop lacks to show it.
    const std::string missing = exists ? base::MissingViewer(desktop, kind) : "";
    if (!missing.empty()) text += "\n" + missing;
    if (!lastLine.empty()) text += "\n" + lastLine;
    MessageBox(base::ErrorBox(text));
}

void CMainDlg::OnCancel() {
    switch (gang.phase) {
        case GangRunPhase::Running:
        case GangRunPhase::ResultsShown:
            // Cancel, then Back: a second Esc after a cancel ends nothing more.
            gangRun.OnButton();
            return;
        case GangRunPhase::Idle:
            break;
    }
    if (ConfirmClose()) CloseWindow();
}

void CMainDlg::OnClose() {
    // No run ends without its record: during the run this is its Cancel.
    if (gang.phase == GangRunPhase::Running) {
        (void)gangRun.OnClose();
        return;
    }
    if (!ConfirmClose()) return;
    if (!gangRun.OnClose()) return;
    CloseWindow();
}

bool CMainDlg::ConfirmClose() {
    if (gang.count == 0) return true;
    KillTimer(TIMER_SCAN);
    const bool yes = MessageBox({"INFO", kCloseQuestion, base::Icon::Question, base::Buttons::YesNo,
                                 base::Answer::No}) == base::Answer::Yes;
    // No scan while the box is up; when the operator stays, the idle window
    // scans again (with the results shown the scan stays stopped until Back).
    if (!yes && gang.phase == GangRunPhase::Idle) SetTimer(TIMER_SCAN, kScanIntervalMs);
    return yes;
}

void CMainDlg::CloseWindow() {
    KillTimer(TIMER_SCAN);
    KillTimer(TIMER_EPV);
    for (auto& handle : handles) {
        if (!handle.IsOpen()) continue;
        // Not checked: the programmer is let go either way.
        (void)plink::ResetProgrammer(link_, handle, false);
        (void)plink::WriteLinkMode(link_, handle, plink::kLinkRelease);
        bridge_.BridgeClose(handle);
        handle = plink::kNoHandle;
    }
    state_.CurrentProgrammer = plink::kNoHandle;
    EndDialog(ui::kIdCancel);
}

}  // namespace console
