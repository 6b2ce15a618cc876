#include "console/gang_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "base/ini_file.h"
#include "console/discovery.h"
#include "operations/history_log.h"
#include "console/main_dlg.h"
#include "link/commands.h"

namespace console {

namespace {

constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kYellow{255, 255, 0};
constexpr ui::Rgb kPassGreen{0, 255, 0};
constexpr ui::Rgb kFailRed{255, 64, 64};
constexpr uint8_t kUnfinished = kEpvUnfinished;
constexpr uint8_t kErasing = 0x65;
constexpr uint8_t kDone = 100;
constexpr uint32_t kMaxProgressRead = 128;

const ui::Column kSnColumn{"SN", ui::Align::Right, 40};
const ui::Column kStatusColumn{"Status", ui::Align::Left, 232};

}  // namespace

EpvResultTexts ResultTexts(uint8_t result) {
    switch (result) {
        case 0x00:
            return {"E.P.V is successfully completed.", "Successful end"};
        case 0x12:
            return {"Break due to communication!", "CRC code verify error"};
        case 0x13:
            return {"Break during programming!", "Program verify error"};
        case 0x22:
            return {"Break during loading!", "Can not erase flash"};
        case 0x23:
            return {"Break during loading!", "Can not write to flash"};
        case 0x32:
        case 0x70:
            return {"Break during connecting!", "No target detected"};
        case 0x33:
            return {"Break during connecting!", "Target is not powered"};
        case 0x34:
            return {"Break during connecting!", "Power not match"};
        case 0x35:
            return {"Break during connecting!", "Can not set new baud rate"};
        case 0x40:
            return {"Break during ID check!", "ID not match"};
        case 0x50:
            return {"Break during erase target!", "Can not erase target"};
        case 0x60:
            return {"Break during programming", "Program error"};
        case 0x80:
            return {"Break due to the deadly error!", "Target power is short cut"};
        default:
            return {"Break due to clicking cancel!", "Cancel"};
    }
}

ui::Rgb ResultColour(uint8_t result) {
    return result == 0x00 ? kPassGreen : kFailRed;
}

const char* ResultLogText(uint8_t result) {
    return result == 0x00 ? "Successfully completed." : plink::ErrorCodeMessage(result);
}

void GangRun::OnButton() {
    switch (dlg_.gang.phase) {
        case GangRunPhase::Idle:
            Start();
            break;
        case GangRunPhase::Running:
            ShowResults();
            break;
        case GangRunPhase::ResultsShown:
            Back();
            break;
    }
}

void GangRun::OnTick() {
    if (dlg_.gang.phase == GangRunPhase::Running) Tick();
}

// Empties the cells from column `from` on, as deleting those columns would.
void GangRun::ClearColumns(int from) {
    auto& w = dlg_.window();
    for (int row = 0; row < w.ListCount(CMainDlg::kList); ++row) {
        for (int column = from; column <= 4; ++column)
            w.ListSetText(CMainDlg::kList, row, column, "");
    }
}

void GangRun::Start() {
    auto& w = dlg_.window();
    auto& link = dlg_.link_;
    auto& gang = dlg_.gang;
    const int lines = gang.count;
    for (auto& line : gang.lines) line.Prepare(false);
    logFailed = false;
    bool any = false;
    for (int i = 0; i < lines; ++i) {
        auto& line = gang.lines[static_cast<size_t>(i)];
        if (!line.HasProduct()) w.ListSetCheck(CMainDlg::kList, i, false);
        // The check mark is the operator's choice of who takes part.
        line.Prepare(w.ListCheck(CMainDlg::kList, i));
        any = any || line.takesPart;
    }
    if (!any) {
        dlg_.MessageBox(base::WarningBox("No programmer is selected."));
        return;
    }

    dlg_.KillTimer(CMainDlg::TIMER_SCAN);
    w.ListSetColumns(CMainDlg::kList, {kSnColumn,
                                       kStatusColumn,
                                       {"Progress", ui::Align::Centre, 230},
                                       {"", ui::Align::Left, 49}});
    ClearColumns(1);
    w.ListSetColours(CMainDlg::kList, kBlack, kBlack, kBlack);
    for (int j = 0; j < lines; ++j) {
        auto& line = gang.lines[static_cast<size_t>(j)];
        if (!line.takesPart) {
            w.ListSetText(CMainDlg::kList, j, 1, line.StatusText());
            continue;
        }
        auto& handle = dlg_.handles[j];
        if (!plink::WriteLinkMode(link, handle, plink::kLinkTake) ||
            !plink::WriteBytes(link, handle, {plink::kCmdStartEpv})) {
            dlg_.bridge_.BridgeClose(handle);
            handle = plink::kNoHandle;
            line.NotStarted();
            w.ListSetCheck(CMainDlg::kList, j, false);
            continue;
        }
        line.Started();
        w.ListSetText(CMainDlg::kList, j, 1, line.StatusText());
        w.ListSetText(CMainDlg::kList, j, 3, line.PercentText());
        const int bar = CMainDlg::kFirstProgress + j;
        w.ProgressSetRange(bar, 0, 100);
        w.ProgressSetPos(bar, 0);
        w.Show(bar, true);
    }
    w.Enable(CMainDlg::kList, false);
    // The single operations would take the programmers from under the run and
    // rebuild the list it writes to; they wait until Back.
    w.Enable(CMainDlg::kOfflineSet, false);
    w.Enable(CMainDlg::kOnlineTest, false);
    w.SetText(CMainDlg::kStart, "&Cancel");
    gang.phase = GangRunPhase::Running;
    dlg_.SetTimer(CMainDlg::TIMER_EPV, kIntervalMs);
}

void GangRun::Tick() {
    auto& w = dlg_.window();
    auto& link = dlg_.link_;
    auto& bridge = dlg_.bridge_;
    const int lines = dlg_.gang.count;
    bool anyChecked = false;
    for (int i = 0; i < lines; ++i) {
        const plink::BridgeHandle handle = dlg_.handles[i];
        auto& line = dlg_.gang.lines[static_cast<size_t>(i)];
        if (!line.Running()) {
            // Finished, failed or not taking part: held in reset until the run ends.
            if (handle.IsOpen()) {
                plink::FlowControl reset;
                reset.mode[2] = 1;
                bridge.BridgeSetFlowControl(handle, reset);
            }
            continue;
        }
        anyChecked = true;
        if (!plink::WaitModemStatus(link, handle, plink::kBusyBit, 2)) continue;
        if (plink::WaitModemStatus(link, handle, plink::kErrorBit, 2)) {
            w.ListSetCheck(CMainDlg::kList, i, false);
            bridge.BridgeFlushBuffers(handle, true, true);
            plink::FlowControl request;
            request.mode[1] = 1;
            bridge.BridgeSetFlowControl(handle, request);
            uint8_t code = kUnfinished;
            uint32_t got = 0;
            const bool read =
                bridge.BridgeRead(handle, &code, 1, got) == plink::kBridgeSuccess && got == 1;
            // An error was pending: a code of 0 would read as success.
            line.Failed(read && code != 0x00 ? code : kUnfinished);
            continue;
        }
        uint32_t waiting = 0, queueStatus = 0;
        if (bridge.BridgeCheckRxQueue(handle, waiting, queueStatus) != plink::kBridgeSuccess ||
            waiting == 0) {
            continue;
        }
        std::array<uint8_t, kMaxProgressRead> bytes{};
        uint32_t got = 0;
        if (bridge.BridgeRead(handle, bytes.data(), std::min(waiting, kMaxProgressRead), got) !=
                plink::kBridgeSuccess ||
            got == 0) {
            w.ListSetCheck(CMainDlg::kList, i, false);
            line.Failed(kUnfinished);
            continue;
        }
        const uint8_t p = bytes[got - 1];
        if (p == kErasing) {
            line.Erasing();
            w.ListSetText(CMainDlg::kList, i, 1, line.StatusText());
            continue;
        }
        line.Programming(p);
        w.ListSetText(CMainDlg::kList, i, 1, line.StatusText());
        w.ListSetText(CMainDlg::kList, i, 3, line.PercentText());
        const int bar = CMainDlg::kFirstProgress + i;
        w.ProgressSetPos(bar, 0);
        w.ProgressSetPos(bar, line.percent);
        if (p == kDone) {
            line.Succeeded();
            w.ListSetCheck(CMainDlg::kList, i, false);
            w.ListSetText(CMainDlg::kList, i, 1, line.StatusText());
        }
    }
    if (!anyChecked) ShowResults();
}

void GangRun::ShowResults() {
    auto& w = dlg_.window();
    dlg_.KillTimer(CMainDlg::TIMER_EPV);
    w.SetText(CMainDlg::kStart, "&Back");
    for (int i = 0; i < kMaxProgrammers; ++i) w.Show(CMainDlg::kFirstProgress + i, false);
    w.ListSetColumns(
        CMainDlg::kList,
        {kSnColumn, kStatusColumn, {"Operation result information", ui::Align::Left, 279}});
    ClearColumns(2);
    auto& gang = dlg_.gang;
    gang.Stop();
    for (int i = 0; i < gang.count; ++i) {
        const auto& line = gang.lines[static_cast<size_t>(i)];
        w.ListSetCheck(CMainDlg::kList, i, line.takesPart);
        if (!line.takesPart) continue;
        w.ListSetText(CMainDlg::kList, i, 1, line.ResultStatus());
        w.ListSetText(CMainDlg::kList, i, 2, line.ResultInformation());
        w.ListSetRowColour(CMainDlg::kList, i, ResultColour(line.result));
    }
    gang.phase = GangRunPhase::ResultsShown;
}

void GangRun::Back() {
    auto& w = dlg_.window();
    const std::string settings = dlg_.state_.PathOf(kSettingsFile);
    if (base::GetProfileString(settings, kLogSection, kAutoSaveLog) == "1") WriteLogEntry();

    w.ListSetColumns(CMainDlg::kList, MainListColumns());
    w.ListSetColours(CMainDlg::kList, kBlack, kBlack, kYellow);
    for (int i = 0; i < w.ListCount(CMainDlg::kList); ++i)
        w.ListSetRowColour(CMainDlg::kList, i, std::nullopt);
    for (int i = 0; i < kMaxProgrammers; ++i) w.Show(CMainDlg::kFirstProgress + i, false);
    // Any count differs from this one, so the list is rebuilt even when every
    // programmer was pulled out during the run (a count of 0 would match).
    dlg_.deviceCount = UINT32_MAX;
    dlg_.ScanProgrammers();
    for (int k = 0; k < dlg_.gang.count; ++k) {
        w.ListSetCheck(CMainDlg::kList, k, dlg_.gang.lines[static_cast<size_t>(k)].takesPart);
    }
    w.Enable(CMainDlg::kList, true);
    w.SetText(CMainDlg::kStart, "&Start");
    dlg_.gang.phase = GangRunPhase::Idle;
    dlg_.SetTimer(CMainDlg::TIMER_SCAN, CMainDlg::kScanIntervalMs);
}

void GangRun::WriteLogEntry() {
    const std::string path = dlg_.state_.PathOf(kHistoryLogFile);
    std::string why;
    if (!HistoryLogWritable(path, &why)) {
        ReportLogFailure(path, why);
        return;
    }
    auto& link = dlg_.link_;
    std::string text = LogEntryHead(localTime ? localTime() : LocalTimeNow(), "On-line E.P.V");
    for (int i = 0; i < dlg_.gang.count; ++i) {
        const auto& line = dlg_.gang.lines[static_cast<size_t>(i)];
        text += "\nNo." + line.sn;
        if (!line.takesPart) {
            text += " | N.A.";
            continue;
        }
        if (!plink::ResetProgrammer(link, dlg_.handles[i], false)) {
            text += "Reset error!!!";
            continue;
        }
        if (!plink::ReadProgrammerInfo(link, dlg_.handles[i])) {
            text += "Can not get information!";
            continue;
        }
        const plink::InfoRecord& record = dlg_.state_.link.ProgrammerInfo;
        if (record.TypeCode() == 0xFF) {
            text += "External flash is empty!";
            continue;
        }
        const std::string t = record.ProductText();
        text += " | " + t.substr(0, 12) + " | " + (t.size() > 12 ? t.substr(12, 16) : "") +
                ".mot | " + ResultLogText(line.result);
    }
    text += "\n";
    if (!AppendHistoryLog(path, text, &why)) ReportLogFailure(path, why);
}

void GangRun::ReportLogFailure(const std::string& path, const std::string& why) {
    logFailed = true;
    dlg_.MessageBox(base::ErrorBox(HistoryLogFailureText(path, why, "The E.P.V run")));
}

}  // namespace console
