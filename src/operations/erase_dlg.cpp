/*
 * Shows the blocks of the selected product in a checkable list and erases the checked ones through
 * an EraseRun, one timer tick at a time. OnInitDialog fills the list, OnOK turns the check marks
 * into a request and starts the run, and OnTimer advances it until Complete or StopRun takes over.
 * A row number means the same block throughout: list row, character of blockSelection, element of
 * pages_ and block of the request share one index. Both endings close the journal record and can
 * leave the window ready for another run. EraseTarget puts the dialog between the connect and the
 * final reset.
 */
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

CEraseDlg::CEraseDlg(ui::Host& host, plink::Link& link, ConsoleState& console)
    : Dialog(host, "erase_dlg"), link_(link), console_(console) {}

void CEraseDlg::OnInitDialog() {
    auto& w = window();
    w.ListSetColours(kList, kBlack, kBlack, kGreen);
    w.ListSetColumns(
        kList, {{"", ui::Align::Left, 80}, {"", ui::Align::Left, 80}, {"", ui::Align::Left, 40}});
    // Counts the rows while the list is filled; from OnOK on it mirrors the block index of the
    // run.
    eraseIndex = 0;
    auto found = console_.FindProduct(link_.state.SelectedProduct);
    // A failed read is shown, but a product absent from the catalog just leaves the list empty;
    // OnOK then answers that no block is selected.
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
                // The page is the start address without its low byte: 0x1A00 gives 0x1A. It is
                // pushed for every row, so that pages_[row] stays valid.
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
    // The text itself is the toggle's state: while it reads "Select all blocks" the command checks
    // rows, otherwise it clears them.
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
        // Three rows with the first and last checked give "ENE". The marks are cleared as they are
        // read, because during the run a check mark means that the block has been erased.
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
    // Unchosen rows go into the request too; leaving them out would shift the indexes that the
    // callbacks use as list rows.
    EraseRequest request{console_.CurrentProgrammer, link_.state.SelectedProduct, {}};
    for (int row = 0; row < static_cast<int>(blockSelection.size()); ++row) {
        request.blocks.push_back({w.ListText(kList, row, 0), pages_[static_cast<size_t>(row)],
                                  blockSelection[static_cast<size_t>(row)] == 'E'});
    }
    // Replaces the run of an earlier OK, whose record was closed when it ended. The callbacks may
    // hold `this` because the run is a member of the dialog.
    run_.emplace(link_, console_, std::move(request), host_.clock());
    run_->onSending = [this](int row) { window().ListSelect(kList, row); };
    run_->onErased = [this](int row) { window().ListSetCheck(kList, row, true); };
    run_->Start();
    SetTimer(TIMER_ERASE, kEraseTickMs);
    eraseIndex = run_->index();
    eraseCountdown = run_->countdown();
}

void CEraseDlg::OnTimer(int timerId) {
    if (timerId != TIMER_ERASE || !running_ || !run_) return;
    run_->Tick();
    eraseIndex = run_->index();
    eraseCountdown = run_->countdown();
    if (run_->Running()) return;
    const EraseResult& result = run_->result();
    // Gathered for every kind of ending, so skippedRows() is also filled after a run that stopped
    // at a block.
    for (size_t row = 0; row < result.blocks.size(); ++row) {
        if (result.blocks[row] == BlockResult::NotSent) skipped_.push_back(static_cast<int>(row));
    }
    switch (result.end) {
        case EraseResult::End::Completed:
            Complete();
            return;
        case EraseResult::End::ProgrammerError:
            StopRun();
            // The error stops this step; the reset after it shows its own failure.
            link_.ShowError(result.outcome.reason);
            run_->ResetAfterStop();
            return;
        // running_ stays true until the box is closed, so an OK arriving meanwhile returns early
        // in OnOK. StopRun then writes the record and enables the buttons before the reset.
        case EraseResult::End::Refused:
        case EraseResult::End::TimeOut:
            KillTimer(TIMER_ERASE);  // before the box: its loop would serve further ticks
            MessageBox(base::ErrorBox(result.outcome.reason));
            StopRun();
            run_->ResetAfterStop();
            return;
        case EraseResult::End::None:
            return;
    }
}

// Ends a run that went through all its blocks, including one where some commands could not be
// sent. The record is closed before the question, so the journal has the result whatever the
// operator answers. Yes leaves the reset to EraseTarget; No resets here and keeps the window open
// for another choice.
void CEraseDlg::Complete() {
    auto& w = window();
    KillTimer(TIMER_ERASE);
    running_ = false;
    runEnd_ = RunEnd::Completed;
    EndRecord();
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

// Needs run_ to be set and already ended, since the window's RunEnd is derived from the run's
// result.
void CEraseDlg::StopRun() {
    KillTimer(TIMER_ERASE);
    running_ = false;
    switch (run_->result().end) {
        case EraseResult::End::ProgrammerError:
            runEnd_ = RunEnd::ProgrammerError;
            break;
        case EraseResult::End::TimeOut:
            runEnd_ = RunEnd::TimeOut;
            break;
        default:
            runEnd_ = RunEnd::Refused;
            break;
    }
    EndRecord();
    window().Enable(kSelectAll, true);
    window().Enable(ui::kIdOk, true);
}

// The run drops its record at the first attempt to write it, so a repeated call succeeds without a
// second message. journalFailed_ is not cleared by a later run that is recorded properly.
void CEraseDlg::EndRecord() {
    if (!run_ || run_->CloseRecord()) return;
    journalFailed_ = true;
    MessageBox(base::ErrorBox(JournalFailureText("The erase", run_->result().journalWhy)));
}

bool CEraseDlg::CloseRecord() {
    EndRecord();
    return !journalFailed_;
}

// The return value tells only whether the connect worked, not whether anything was erased.
// `journalFailed` is left untouched when the connect fails, while the reset is done in both cases.
bool EraseTarget(ui::Host& host, plink::Link& link, ConsoleState& console, bool* journalFailed) {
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
