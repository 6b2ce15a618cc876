#include "operations/erase_dlg.h"

#include <algorithm>

#include "base/operator.h"
#include "formats/mcu_file.h"
#include "link/commands.h"
#include "operations/journal_entry.h"
#include "operations/settings.h"

namespace operations {

namespace {
constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kGreen{0, 255, 0};
}  // namespace

CEraseDlg::CEraseDlg(ui::Host& host, plink::Link& link, console::ConsoleState& console)
    : Dialog(host, "erase_dlg"), link_(link), console_(console) {}

void CEraseDlg::OnInitDialog() {
    auto& w = window();
    w.ListSetColours(kList, kBlack, kBlack, kGreen);
    w.ListSetColumns(
        kList, {{"", ui::Align::Left, 80}, {"", ui::Align::Left, 80}, {"", ui::Align::Left, 40}});
    eraseIndex = 0;
    auto found = formats::FindProduct(console_.SharePathOf(formats::kMcuFileName),
                                      link_.state.SelectedProduct);
    if (!found) {
        ShowMcuError(host_, found.error());
    } else if (*found) {
        auto items = formats::ReadBlockItems(**found);
        if (!items) {
            ShowMcuError(host_, items.error());
        } else {
            for (const auto& item : *items) {
                const int row = w.ListInsert(kList, eraseIndex, item.displayName);
                w.ListSetText(kList, row, 1, "0x" + item.startText);
                w.ListSetText(kList, row, 2, item.sizeText);
                pages_.push_back(static_cast<uint16_t>(item.start >> 8));
                ++eraseIndex;
            }
        }
    }
    w.SetFocus(kSelectAll);
}

int CEraseDlg::RowCount() {
    return window().ListCount(kList);
}

void CEraseDlg::OnCommand(int id) {
    if (id != kSelectAll) return;
    auto& w = window();
    const bool select = w.Text(kSelectText) == kSelectAllText;
    for (int row = 0; row < eraseIndex; ++row) w.ListSetCheck(kList, row, select);
    w.SetText(kSelectText, select ? kClearAllText : kSelectAllText);
}

void CEraseDlg::OnOK() {
    // A run already going is not restarted: its block is still being erased.
    if (running_) return;
    auto& w = window();
    blockSelection.clear();
    for (int row = 0; row < RowCount(); ++row) {
        blockSelection += w.ListCheck(kList, row) ? 'E' : 'N';
        w.ListSetCheck(kList, row, false);
    }
    if (blockSelection.find('E') == std::string::npos) {
        MessageBox(base::WarningBox("No block is selected."));
        return;
    }
    if (!link_.state.TargetConnected && !plink::ConnectTarget(link_, console_.CurrentProgrammer)) {
        runEnd_ = RunEnd::ConnectFailed;
        EndDialog(ui::kIdCancel);
        return;
    }
    w.Enable(kSelectAll, false);
    w.Enable(ui::kIdOk, false);
    skipped_.clear();
    running_ = true;
    runEnd_ = RunEnd::None;
    record_.emplace(BeginRecord(console_, "erase", host_.clock()));
    record_->record.product = TrimProduct(link_.state.SelectedProduct);
    SetTimer(TIMER_ERASE, kEraseTickMs);
    eraseIndex = 0;
    eraseCountdown = kSendNext;
}

void CEraseDlg::OnTimer(int timerId) {
    if (timerId != TIMER_ERASE || !running_) return;
    if (eraseCountdown == kSendNext) {
        SendNext();
    } else if (eraseCountdown > 0) {
        AwaitAnswer();
    } else {
        KillTimer(TIMER_ERASE);  // before the box: its loop would serve further ticks
        MessageBox(base::ErrorBox("Time out error!"));
        StopRun(RunEnd::TimeOut);
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(link_, console_.CurrentProgrammer, false);
    }
}

void CEraseDlg::SendNext() {
    auto& w = window();
    const int rows = static_cast<int>(blockSelection.size());
    while (eraseIndex < rows) {
        if (blockSelection[static_cast<size_t>(eraseIndex)] == 'N') {
            ++eraseIndex;
            continue;
        }
        w.ListSelect(kList, eraseIndex);
        if (plink::SendEraseCommand(link_, console_.CurrentProgrammer,
                                    pages_[static_cast<size_t>(eraseIndex)])) {
            eraseCountdown = kAnswerTicks;
            return;
        }
        // The run goes on with the next block; this one is named at the end.
        skipped_.push_back(eraseIndex);
        ++eraseIndex;
    }
    Complete();
}

void CEraseDlg::AwaitAnswer() {
    --eraseCountdown;
    uint8_t status = 0;
    switch (plink::PollEraseAnswer(link_, console_.CurrentProgrammer, status)) {
        case plink::EraseAnswer::Busy:
        case plink::EraseAnswer::ReadFailed:
            return;  // the next tick looks again
        case plink::EraseAnswer::ErrorPending:
            StopRun(RunEnd::ProgrammerError);
            // The error stops this step; a failed reset shows its own message.
            (void)plink::FetchProgrammerError(link_, console_.CurrentProgrammer);
            return;
        case plink::EraseAnswer::Erased:
            window().ListSetCheck(kList, eraseIndex, true);
            ++eraseIndex;
            eraseCountdown = kSendNext;
            return;
        case plink::EraseAnswer::Refused:
            KillTimer(TIMER_ERASE);
            MessageBox(base::ErrorBox("Unknown error!"));
            StopRun(RunEnd::Refused);
            // Shows its own failure; the operation ends here either way.
            (void)plink::ResetProgrammer(link_, console_.CurrentProgrammer, false);
            return;
    }
}

void CEraseDlg::Complete() {
    auto& w = window();
    KillTimer(TIMER_ERASE);
    running_ = false;
    runEnd_ = RunEnd::Completed;
    {
        // What was erased, by the rows' names.
        std::string erased, missed;
        for (int row = 0; row < static_cast<int>(blockSelection.size()); ++row) {
            if (blockSelection[static_cast<size_t>(row)] != 'E') continue;
            const bool skipped = std::find(skipped_.begin(), skipped_.end(), row) != skipped_.end();
            std::string& list = skipped ? missed : erased;
            list += (list.empty() ? "" : ", ") + w.ListText(kList, row, 0);
        }
        EndRecord(missed.empty() ? 0 : 1,
                  missed.empty() ? "Erase completed: " + erased : "Not erased: " + missed);
    }
    w.ListSelect(kList, -1);
    w.SetText(kSelectText, kSelectAllText);
    base::Message question{"INFO", "Erase completed. Exit erase mode?", base::Icon::None,
                           base::Buttons::YesNo};
    if (!skipped_.empty()) {
        // A block whose command never went out was not erased: no success claimed.
        std::string names;
        for (int row : skipped_) {
            names += (names.empty() ? "" : ", ") + w.ListText(kList, row, 0);
        }
        question = {
            "WARNING",
            "Erase ended, but these blocks were not erased: " + names + ".\nExit erase mode?",
            base::Icon::Warning, base::Buttons::YesNo};
    }
    if (MessageBox(question) == base::Answer::Yes) {
        EndDialog(ui::kIdOk);
        return;
    }
    w.Enable(kSelectAll, true);
    w.Enable(ui::kIdOk, true);
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link_, console_.CurrentProgrammer, false);
}

void CEraseDlg::StopRun(RunEnd end) {
    KillTimer(TIMER_ERASE);
    running_ = false;
    runEnd_ = end;
    EndRecord(1, end == RunEnd::ProgrammerError ? "Programmer error"
                 : end == RunEnd::TimeOut       ? "Time out error"
                                                : "Unknown error");
    window().Enable(kSelectAll, true);
    window().Enable(ui::kIdOk, true);
}

void CEraseDlg::EndRecord(int code, const std::string& text) {
    if (!record_) return;
    if (!FinishRecord(host_, *record_, code, text, "The erase")) journalFailed_ = true;
    record_.reset();
}

bool CEraseDlg::CloseRecord() {
    EndRecord(1, "Erase stopped before its end");
    return !journalFailed_;
}

bool EraseTarget(ui::Host& host, plink::Link& link, console::ConsoleState& console,
                 bool* journalFailed) {
    const bool connected = plink::ConnectTarget(link, console.CurrentProgrammer);
    if (connected) {
        CEraseDlg dlg(host, link, console);
        dlg.DoModal();
        const bool recorded = dlg.CloseRecord();
        if (journalFailed) *journalFailed = !recorded;
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link, console.CurrentProgrammer, true);
    return connected;
}

}  // namespace operations
