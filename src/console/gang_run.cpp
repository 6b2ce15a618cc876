#include "console/gang_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "base/ini_file.h"
#include "console/discovery.h"
#include "console/history_log.h"
#include "console/main_dlg.h"
#include "link/epv.h"
#include "link/programmer_errors.h"

namespace console {

namespace {

constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kYellow{255, 255, 0};
constexpr ui::Rgb kPassGreen{0, 255, 0};
constexpr ui::Rgb kFailRed{255, 64, 64};
constexpr uint8_t kUnfinished = 0xFF;

const ui::Column kSnColumn{"SN", ui::Align::Right, 40};
const ui::Column kStatusColumn{"Status", ui::Align::Left, 232};

}  // namespace

EpvResultTexts ResultTexts(uint8_t result) {
    const plink::ProgrammerErrorTexts& texts = plink::TextsOf(result);
    return {texts.status, texts.result};
}

ui::Rgb ResultColour(uint8_t result) {
    return result == plink::CodeOf(plink::ProgrammerError::None) ? kPassGreen : kFailRed;
}

const char* ResultLogText(uint8_t result) {
    return plink::TextsOf(result).log;
}

void GangRun::OnButton() {
    switch (dlg_.EpvPhase) {
        case 0:
            Start();
            break;
        case 1:
            ShowResults();
            break;
        case 2:
            Back();
            break;
        default:
            break;
    }
}

void GangRun::OnTick() {
    if (dlg_.EpvPhase == 1) Tick();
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
    const int lines = std::min(w.ListCount(CMainDlg::kList), kMaxProgrammers);
    dlg_.savedChecks.fill(false);
    dlg_.epvResults.fill(kUnfinished);
    logFailed = false;
    bool any = false;
    for (int i = 0; i < lines; ++i) {
        const std::string mcu = w.ListText(CMainDlg::kList, i, 1);
        if (mcu.empty() || mcu == "      ------") w.ListSetCheck(CMainDlg::kList, i, false);
        dlg_.savedChecks[i] = w.ListCheck(CMainDlg::kList, i);
        noFile_[static_cast<size_t>(i)] =
            w.ListText(CMainDlg::kList, i, 2) == LineTexts(plink::InfoRecord::Empty())[1];
        any = any || dlg_.savedChecks[i];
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
        if (!dlg_.savedChecks[j]) {
            w.ListSetText(CMainDlg::kList, j, 1, "N.A.");
            continue;
        }
        auto& handle = dlg_.handles[j];
        if (!plink::StartEpv(link, handle)) {
            dlg_.bridge_.BridgeClose(handle);
            handle = plink::kNoHandle;
            dlg_.savedChecks[j] = false;
            w.ListSetCheck(CMainDlg::kList, j, false);
            continue;
        }
        w.ListSetText(CMainDlg::kList, j, 1, "Wait for connecting......");
        w.ListSetText(CMainDlg::kList, j, 3, "0%");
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
    dlg_.EpvPhase = 1;
    dlg_.SetTimer(CMainDlg::TIMER_EPV, kIntervalMs);
}

void GangRun::Tick() {
    auto& w = dlg_.window();
    auto& link = dlg_.link_;
    auto& bridge = dlg_.bridge_;
    const int lines = std::min(w.ListCount(CMainDlg::kList), kMaxProgrammers);
    bool anyChecked = false;
    for (int i = 0; i < lines; ++i) {
        const plink::BridgeHandle handle = dlg_.handles[i];
        if (!w.ListCheck(CMainDlg::kList, i)) {
            // Finished, failed or not taking part: held in reset until the run ends.
            if (handle.IsOpen()) plink::HoldInReset(bridge, handle);
            continue;
        }
        anyChecked = true;
        const plink::EpvProgress progress = plink::PollEpvProgress(link, handle);
        if (progress.poll == plink::EpvPoll::NothingYet) continue;
        if (progress.poll == plink::EpvPoll::ErrorPending) {
            w.ListSetCheck(CMainDlg::kList, i, false);
            const std::optional<uint8_t> code = plink::ReadPendingError(bridge, handle);
            // An error was pending: a code of 0 would read as success.
            dlg_.epvResults[i] =
                code && *code != plink::CodeOf(plink::ProgrammerError::None) ? *code : kUnfinished;
            continue;
        }
        if (progress.poll == plink::EpvPoll::ReadFailed) {
            w.ListSetCheck(CMainDlg::kList, i, false);
            dlg_.epvResults[i] = kUnfinished;
            continue;
        }
        const uint8_t p = progress.percent;
        if (progress.poll == plink::EpvPoll::Erasing) {
            w.ListSetText(CMainDlg::kList, i, 1, "Wait for Erasing......");
            continue;
        }
        w.ListSetText(CMainDlg::kList, i, 1, "Wait for programming......");
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d", p);
        w.ListSetText(CMainDlg::kList, i, 3, std::string(percent).substr(0, 3) + "%");
        const int bar = CMainDlg::kFirstProgress + i;
        w.ProgressSetPos(bar, 0);
        w.ProgressSetPos(bar, p);
        if (progress.Done()) {
            w.ListSetCheck(CMainDlg::kList, i, false);
            w.ListSetText(CMainDlg::kList, i, 1, "E.P.V is successfully completed.");
            dlg_.epvResults[i] = plink::CodeOf(plink::ProgrammerError::None);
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
    const int lines = std::min(w.ListCount(CMainDlg::kList), kMaxProgrammers);
    for (int i = 0; i < lines; ++i) {
        w.ListSetCheck(CMainDlg::kList, i, dlg_.savedChecks[i]);
        if (!dlg_.savedChecks[i]) continue;
        EpvResultTexts texts = ResultTexts(dlg_.epvResults[i]);
        if (noFile_[static_cast<size_t>(i)] && dlg_.epvResults[i] != kUnfinished &&
            std::string_view(texts.information) == "Cancel") {
            texts = {"External flash is empty!", "No file is loaded"};
        }
        w.ListSetText(CMainDlg::kList, i, 1, texts.status);
        w.ListSetText(CMainDlg::kList, i, 2, texts.information);
        w.ListSetRowColour(CMainDlg::kList, i, ResultColour(dlg_.epvResults[i]));
    }
    dlg_.EpvPhase = 2;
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
    for (int k = 0; k < std::min(w.ListCount(CMainDlg::kList), kMaxProgrammers); ++k) {
        w.ListSetCheck(CMainDlg::kList, k, dlg_.savedChecks[k]);
    }
    w.Enable(CMainDlg::kList, true);
    w.SetText(CMainDlg::kStart, "&Start");
    dlg_.EpvPhase = 0;
    dlg_.SetTimer(CMainDlg::TIMER_SCAN, CMainDlg::kScanIntervalMs);
}

void GangRun::WriteLogEntry() {
    const std::string path = dlg_.state_.PathOf(kHistoryLogFile);
    std::string why;
    if (!HistoryLogWritable(path, &why)) {
        ReportLogFailure(path, why);
        return;
    }
    auto& w = dlg_.window();
    auto& link = dlg_.link_;
    std::string text = LogEntryHead(localTime ? localTime() : LocalTimeNow(), "On-line E.P.V");
    const int lines = std::min(w.ListCount(CMainDlg::kList), kMaxProgrammers);
    for (int i = 0; i < lines; ++i) {
        text += "\nNo." + w.ListText(CMainDlg::kList, i, 0);
        if (!dlg_.savedChecks[i]) {
            text += " | N.A.";
            continue;
        }
        if (!plink::ResetProgrammer(link, dlg_.handles[i], false)) {
            text += "Reset error!!!";
            continue;
        }
        const std::optional<plink::InfoRecord> info =
            plink::ReadProgrammerInfo(link, dlg_.handles[i]);
        if (!info) {
            text += "Can not get information!";
            continue;
        }
        const plink::InfoRecord& record = *info;
        if (record.TypeCode() == 0xFF) {
            text += "External flash is empty!";
            continue;
        }
        const std::string t = record.ProductText();
        text += " | " + t.substr(0, 12) + " | " + (t.size() > 12 ? t.substr(12, 16) : "") +
                ".mot | " + ResultLogText(dlg_.epvResults[i]);
    }
    text += "\n";
    if (!AppendHistoryLog(path, text, &why)) ReportLogFailure(path, why);
}

void GangRun::ReportLogFailure(const std::string& path, const std::string& why) {
    logFailed = true;
    dlg_.MessageBox(base::ErrorBox(HistoryLogFailureText(path, why, "The E.P.V run")));
}

}  // namespace console
