#include "console/gang_run.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/ini_file.h"
#include "console/discovery.h"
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
constexpr uint8_t kUnfinished = kEpvUnfinished;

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
    auto& link = dlg_.link_;
    auto& gang = dlg_.gang;
    const int lines = gang.count;
    for (auto& line : gang.lines) line.Prepare(false);
    logFailed = false;
    journalFailed = false;
    journalErrors_.clear();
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
        BeginRecord(j);
        if (!plink::StartEpv(link, handle)) {
            dlg_.bridge_.BridgeClose(handle);
            handle = plink::kNoHandle;
            line.NotStarted();
            w.ListSetCheck(CMainDlg::kList, j, false);
            EndRecord(j);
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
    // A second Enter (a double tap, a scanner's carriage return) must not
    // cancel the run: Cancel is a deliberate click, Alt+C or Esc.
    w.SetDefaultButton(CMainDlg::kStart, false);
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
            if (!code)
                line.Lost();
            else
                line.Failed(*code != plink::CodeOf(plink::ProgrammerError::None) ? *code
                                                                                 : kUnfinished);
            ShowEnded(i);
            continue;
        }
        if (progress.poll == plink::EpvPoll::ReadFailed) {
            w.ListSetCheck(CMainDlg::kList, i, false);
            line.Lost();
            ShowEnded(i);
            continue;
        }
        const uint8_t p = progress.percent;
        if (progress.poll == plink::EpvPoll::Erasing) {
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
        if (progress.Done()) {
            line.Succeeded();
            w.ListSetCheck(CMainDlg::kList, i, false);
            w.ListSetText(CMainDlg::kList, i, 1, line.StatusText());
            ShowEnded(i);
        }
    }
    if (!anyChecked) ShowResults();
}

// A line whose programmer has ended shows how at once, in its result colour; a
// failure also says why in place of its bar, while the others go on.
void GangRun::ShowEnded(int row) {
    auto& w = dlg_.window();
    const auto& line = dlg_.gang.lines[static_cast<size_t>(row)];
    EndRecord(row);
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
    // Where a line's result texts tell something else than what happened, the
    // status line says what did, line by line.
    std::string happened;
    for (int i = 0; i < dlg_.gang.count; ++i) {
        const auto& line = dlg_.gang.lines[static_cast<size_t>(i)];
        const std::string what = line.WhatHappened();
        if (!what.empty())
            happened += (happened.empty() ? "" : "; ") + ("No." + line.sn + ": " + what);
    }
    if (!happened.empty()) w.SetText(CMainDlg::kStatus, happened);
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
    // The lines still running when the run was cancelled.
    for (int i = 0; i < gang.count; ++i) EndRecord(i);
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
    if (!journalErrors_.empty()) {
        journalFailed = true;
        std::string why;
        for (const auto& e : journalErrors_) why += (why.empty() ? "" : "\n") + e;
        dlg_.MessageBox(base::ErrorBox(operations::JournalFailureText("The E.P.V run", why)));
    }
}

void GangRun::BeginRecord(int row) {
    const auto& line = dlg_.gang.lines[static_cast<size_t>(row)];
    auto& entry = records_[static_cast<size_t>(row)];
    entry.emplace(dlg_.state_.JournalOrigin(), "epv", dlg_.link_.clock);
    auto& r = entry->record;
    r.line = operations::LineOf(line.sn);
    r.serial = line.serial;
    r.port_path = line.portPath;
    r.product = operations::TrimProduct(line.product);
    // What the programmer's store holds, as its information record tells it: the
    // file's title, named with ".mot" as the history log names it; nothing for an
    // empty store.
    if (!line.storeHoldsFile) return;
    const std::string title = operations::TrimProduct(line.file);
    r.image = journal::Image{title.empty() ? title : title + ".mot", "", line.storedSize,
                             line.storedPages, journal::StampText(line.storedStamp)};
}

void GangRun::EndRecord(int row) {
    auto& entry = records_[static_cast<size_t>(row)];
    if (!entry) return;
    const auto& line = dlg_.gang.lines[static_cast<size_t>(row)];
    const EpvResultTexts texts = line.ResultTexts();
    std::string text = texts.status;
    if (texts.information != nullptr && *texts.information != '\0')
        text += std::string(" / ") + texts.information;
    std::string why;
    if (!entry->Finish(line.result, text, &why)) journalErrors_.push_back(why);
    entry.reset();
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
    // Any count differs from this one, so the list is rebuilt even when every
    // programmer was pulled out during the run (a count of 0 would match).
    dlg_.deviceCount = UINT32_MAX;
    dlg_.ScanProgrammers();
    for (int k = 0; k < dlg_.gang.count; ++k) {
        w.ListSetCheck(CMainDlg::kList, k, dlg_.gang.lines[static_cast<size_t>(k)].takesPart);
    }
    w.Enable(CMainDlg::kList, true);
    // The keyboard is the list's again: Space checks a line, Enter starts.
    w.SetFocus(CMainDlg::kList);
    w.SetText(CMainDlg::kStart, "&Start");
    dlg_.gang.phase = GangRunPhase::Idle;
    dlg_.SetTimer(CMainDlg::TIMER_SCAN, CMainDlg::kScanIntervalMs);
}

void GangRun::KeepRecord() {
    const std::string settings = dlg_.state_.PathOf(kSettingsFile);
    if (base::GetProfileString(settings, kLogSection, kAutoSaveLog) == "1") WriteLogEntry();
}

void GangRun::WriteLogEntry() {
    const std::string path = dlg_.state_.PathOf(kHistoryLogFile);
    std::string why;
    if (!HistoryLogWritable(path, &why)) {
        ReportLogFailure(path, why);
        return;
    }
    std::string text = LogEntryHead(localTime ? localTime() : LocalTimeNow(), "On-line E.P.V");
    // Every programmer attached at the run, in device order: the listed lines
    // and those the scan could not list.
    struct Entry {
        int device;
        int row;  // -1: not listed
        size_t unlisted;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < dlg_.gang.count; ++i) entries.push_back({dlg_.lineDevice[i], i, 0});
    for (size_t u = 0; u < dlg_.gang.unlisted.size(); ++u)
        entries.push_back({dlg_.gang.unlisted[u].device, -1, u});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.device < b.device; });
    for (const Entry& e : entries)
        text += e.row >= 0 ? LogLine(e.row) : LogLine(dlg_.gang.unlisted[e.unlisted]);
    text += "\n";
    if (!AppendHistoryLog(path, text, &why, &dlg_.link_.clock)) ReportLogFailure(path, why);
}

std::string GangRun::LogLine(int row) {
    auto& link = dlg_.link_;
    const auto& line = dlg_.gang.lines[static_cast<size_t>(row)];
    const std::string head = "\nNo." + line.sn;
    if (!line.takesPart) return head + " | " + line.AbsenceLogText();
    if (!plink::ResetProgrammer(link, dlg_.handles[row], false)) return head + "Reset error!!!";
    const std::optional<plink::InfoRecord> info =
        plink::ReadProgrammerInfo(link, dlg_.handles[row]);
    if (!info) return head + "Can not get information!";
    if (info->TypeCode() == 0xFF) return head + "External flash is empty!";
    const std::string t = info->ProductText();
    return head + " | " + t.substr(0, 12) + " | " + (t.size() > 12 ? t.substr(12, 16) : "") +
           ".mot | " + ResultLogText(line.result);
}

std::string GangRun::LogLine(const GangUnlisted& unlisted) {
    if (unlisted.leftOut) return "\nNo." + unlisted.sn + " | N.A.";
    return "\nNo." + unlisted.sn + " | " + unlisted.serial + " | " + unlisted.LogText();
}

void GangRun::ReportLogFailure(const std::string& path, const std::string& why) {
    logFailed = true;
    dlg_.MessageBox(base::ErrorBox(HistoryLogFailureText(path, why, "The E.P.V run")));
}

}  // namespace console
