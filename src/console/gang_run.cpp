#include "console/gang_run.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/ini_file.h"
#include "console/discovery.h"
#include "console/epv_run.h"
#include "console/main_dlg.h"
#include "link/epv.h"
#include "link/programmer_errors.h"
#include "operations/history_log.h"
#include "operations/journal_entry.h"

namespace console {

namespace {

constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kYellow{255, 255, 0};
constexpr ui::Rgb kPassGreen{0, 255, 0};
constexpr ui::Rgb kFailRed{255, 64, 64};
constexpr ui::Rgb kNoneGrey{160, 160, 160};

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

GangRun::GangRun(CMainDlg& dlg) : dlg_(dlg) {}
GangRun::~GangRun() = default;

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

bool GangRun::OnClose() {
    switch (dlg_.gang.phase) {
        case GangRunPhase::Running:
            ShowResults();
            return false;
        case GangRunPhase::ResultsShown:
            KeepRecord();
            // Closing is an end too: the results are written once.
            dlg_.gang.phase = GangRunPhase::Idle;
            return true;
        case GangRunPhase::Idle:
            break;
    }
    return true;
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
    auto& gang = dlg_.gang;
    const int lines = gang.count;
    logFailed = false;
    journalFailed = false;
    std::vector<bool> chosen;
    for (int i = 0; i < lines; ++i) {
        if (!gang.lines[static_cast<size_t>(i)].HasProduct())
            w.ListSetCheck(CMainDlg::kList, i, false);
        // The check mark is the operator's choice of who takes part.
        chosen.push_back(w.ListCheck(CMainDlg::kList, i));
    }
    if (!PrepareLines(gang, chosen)) {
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
        const auto& line = gang.lines[static_cast<size_t>(j)];
        if (!line.takesPart) w.ListSetText(CMainDlg::kList, j, 1, line.StatusText());
    }
    run_ = std::make_unique<EpvRun>(dlg_.link_, gang, dlg_.handles, dlg_.state_.JournalOrigin());
    run_->onNotStarted = [&w](int j) { w.ListSetCheck(CMainDlg::kList, j, false); };
    run_->onStarted = [this, &w](int j) {
        const auto& line = dlg_.gang.lines[static_cast<size_t>(j)];
        w.ListSetText(CMainDlg::kList, j, 1, line.StatusText());
        w.ListSetText(CMainDlg::kList, j, 3, line.PercentText());
        const int bar = CMainDlg::kFirstProgress + j;
        w.ProgressSetRange(bar, 0, 100);
        w.ProgressSetPos(bar, 0);
        w.Show(bar, true);
    };
    run_->onProgress = [this, &w](int i) {
        const auto& line = dlg_.gang.lines[static_cast<size_t>(i)];
        w.ListSetText(CMainDlg::kList, i, 1, line.StatusText());
        if (line.phase == GangPhase::Erasing) return;
        w.ListSetText(CMainDlg::kList, i, 3, line.PercentText());
        const int bar = CMainDlg::kFirstProgress + i;
        w.ProgressSetPos(bar, 0);
        w.ProgressSetPos(bar, line.percent);
    };
    run_->onEnded = [this, &w](int i) {
        const auto& line = dlg_.gang.lines[static_cast<size_t>(i)];
        w.ListSetCheck(CMainDlg::kList, i, false);
        if (line.phase == GangPhase::Done) w.ListSetText(CMainDlg::kList, i, 1, line.StatusText());
        ShowEnded(i);
    };
    run_->Start();
    w.Enable(CMainDlg::kList, false);
    // The single operations would take the programmers from under the run and
    // rebuild the list it writes to; they wait until Back.
    w.Enable(CMainDlg::kOfflineSet, false);
    w.Enable(CMainDlg::kOnlineTest, false);
    w.SetText(CMainDlg::kStart, "&Cancel");
    // A second Enter (a double tap, a scanner's carriage return) must not
    // cancel the run: Cancel is a deliberate click, Alt+C or Esc.
    w.SetDefaultButton(CMainDlg::kStart, false);
    gang.phase = GangRunPhase::Running;
    dlg_.SetTimer(CMainDlg::TIMER_EPV, kIntervalMs);
}

void GangRun::Tick() {
    if (run_ && !run_->Tick()) ShowResults();
}

// A line whose programmer has ended shows how at once, in its result colour; a
// failure also says why in place of its bar, while the others go on.
void GangRun::ShowEnded(int row) {
    auto& w = dlg_.window();
    const auto& line = dlg_.gang.lines[static_cast<size_t>(row)];
    if (line.phase == GangPhase::Failed) {
        w.Show(CMainDlg::kFirstProgress + row, false);
        w.ListSetText(CMainDlg::kList, row, 1, line.ResultStatus());
        w.ListSetText(CMainDlg::kList, row, 2, line.ResultInformation());
    }
    w.ListSetRowColour(CMainDlg::kList, row, ResultColour(line.result));
}

void GangRun::ShowSummary() {
    auto& w = dlg_.window();
    const GangSummary summary = dlg_.gang.Summary();
    const auto count = [](const char* name, int n, ui::Rgb colour) {
        return ui::ColouredText{std::string(name) + " " + std::to_string(n),
                                n > 0 ? colour : kNoneGrey};
    };
    std::vector<ui::ColouredText> banner{count("PASS", summary.passed, kPassGreen),
                                         count("   FAIL", summary.failed, kFailRed)};
    if (!summary.failedLines.empty()) {
        std::string which;
        for (const auto& sn : summary.failedLines) which += (which.empty() ? "" : ", ") + sn;
        banner.push_back({"   (No." + which + ")", kFailRed});
    }
    w.SetBanner(CMainDlg::kPicture, banner);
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
    if (run_) {
        run_->Stop();
    } else {
        gang.Stop();
    }
    for (int i = 0; i < gang.count; ++i) {
        const auto& line = gang.lines[static_cast<size_t>(i)];
        w.ListSetCheck(CMainDlg::kList, i, line.takesPart);
        if (!line.takesPart) continue;
        w.ListSetText(CMainDlg::kList, i, 1, line.ResultStatus());
        w.ListSetText(CMainDlg::kList, i, 2, line.ResultInformation());
        w.ListSetRowColour(CMainDlg::kList, i, ResultColour(line.result));
    }
    ShowSummary();
    w.SetDefaultButton(CMainDlg::kStart, true);
    gang.phase = GangRunPhase::ResultsShown;
    if (run_ && !run_->journalErrors().empty()) {
        journalFailed = true;
        std::string why;
        for (const auto& e : run_->journalErrors()) why += (why.empty() ? "" : "\n") + e;
        dlg_.MessageBox(base::ErrorBox(operations::JournalFailureText("The E.P.V run", why)));
    }
}

void GangRun::Back() {
    auto& w = dlg_.window();
    KeepRecord();

    w.SetBanner(CMainDlg::kPicture, {});
    w.ListSetColumns(CMainDlg::kList, MainListColumns());
    w.ListSetColours(CMainDlg::kList, kBlack, kBlack, kYellow);
    for (int i = 0; i < w.ListCount(CMainDlg::kList); ++i)
        w.ListSetRowColour(CMainDlg::kList, i, std::nullopt);
    for (int i = 0; i < kMaxProgrammers; ++i) w.Show(CMainDlg::kFirstProgress + i, false);
    // The rebuild holds the window: it says so, and a second Enter or a double
    // click on Back given meanwhile is no Start.
    w.SetText(CMainDlg::kStart, "&Start");
    w.Enable(CMainDlg::kStart, false);
    w.SetText(CMainDlg::kStatus, kSearchingText);
    w.ShowBusy(true);
    // Any count differs from this one, so the list is rebuilt even when every
    // programmer was pulled out during the run (a count of 0 would match).
    dlg_.deviceCount = UINT32_MAX;
    dlg_.ScanProgrammers();
    for (int k = 0; k < dlg_.gang.count; ++k) {
        w.ListSetCheck(CMainDlg::kList, k, dlg_.gang.lines[static_cast<size_t>(k)].takesPart);
    }
    dlg_.gang.phase = GangRunPhase::Idle;
    w.ShowBusy(false);
    // Only a press made once the list is shown starts a run.
    w.DiscardQueuedInput();
    w.Enable(CMainDlg::kList, true);
    // The keyboard is the list's again: Space checks a line, Enter starts.
    w.SetFocus(CMainDlg::kList);
    dlg_.SetTimer(CMainDlg::TIMER_SCAN, CMainDlg::kScanIntervalMs);
}

void GangRun::KeepRecord() {
    if (!run_) return;  // no run since the window opened: nothing to enter
    std::string path, why;
    if (!KeepEpvLog(*run_, dlg_.gang, dlg_.lineDevice, dlg_.state_,
                    localTime ? localTime() : operations::LocalTimeNow(), dlg_.link_.clock, path,
                    why)) {
        ReportLogFailure(path, why);
    }
}

void GangRun::ReportLogFailure(const std::string& path, const std::string& why) {
    logFailed = true;
    dlg_.MessageBox(base::ErrorBox(operations::HistoryLogFailureText(path, why, "The E.P.V run")));
}

}  // namespace console
