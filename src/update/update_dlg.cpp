/*
 * Runs a firmware update from one repeating window timer. The first tick opens the file choice,
 * which loops until a file converts or the user cancels; a good file fills the public members and
 * creates `run_`. Each later tick advances `run_` by one step, copies its step and progress to the
 * window, and lets its answer decide whether the timer goes on, changes pace or the dialog ends.
 */
#include "update/update_dlg.h"

#include "base/operator.h"
#include "update/firmware_file.h"

namespace update {

CUpdateDlg::CUpdateDlg(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle handle)
    : Dialog(host, "update_dlg"), bridge_(bridge), handle_(handle) {}

void CUpdateDlg::OnInitDialog() {
    updateStep = kChooseFileStep;
    // The file choice opens from the first tick, not from within the initialisation.
    SetTimer(TIMER_UPDATE, 0);
}

void CUpdateDlg::OnTimer(int timerId) {
    if (timerId != TIMER_UPDATE || Ended()) return;
    if (updateStep == kChooseFileStep || !run_) {
        ChooseFile();
        return;
    }
    // Read before the tick, so that the bar is set only when the step moved it.
    const int progress = run_->progress();
    const FirmwareRun::Next next = run_->Tick();
    updateStep = run_->step();
    if (run_->progress() != progress) window().ProgressSetPos(kProgress, run_->progress());
    switch (next) {
        case FirmwareRun::Next::Same:
            return;
        case FirmwareRun::Next::Rearm:
            KillTimer(TIMER_UPDATE);
            SetTimer(TIMER_UPDATE, run_->interval());
            return;
        case FirmwareRun::Next::Updated:
            KillTimer(TIMER_UPDATE);
            EndDialog(ui::kIdOk);
            return;
        case FirmwareRun::Next::Failed:
            Fail(run_->failure());
            return;
        case FirmwareRun::Next::Cancelled:
            KillTimer(TIMER_UPDATE);
            EndDialog(ui::kIdCancel);
            return;
    }
}

void CUpdateDlg::ChooseFile() {
    // Stopped first, so that no tick starts a second choice while the file box is open.
    KillTimer(TIMER_UPDATE);
    const ui::FileChoice choice{"Select program file", "Motorola Format(*.mot)|*.mot", "", "",
                                std::nullopt};
    for (;;) {
        const auto path = host_.ChooseFileToOpen(choice);
        if (!path) {
            EndDialog(ui::kIdCancel);
            return;
        }
        // The whole file is converted now: one that can not be programmed is
        // refused before the first block is erased.
        auto file = ReadFirmwareFile(*path);
        if (file) {
            pageText = std::move(file->pageText);
            pageCount = file->pageCount;
            fileFacts = {{}, file->pageCount, file->sha256, file->size};
            filePath = *path;
            refusal_.clear();
            break;
        }
        // Kept if the user cancels after a refusal; a file that passes clears it.
        refusal_ = file.error().Message();
        switch (file.error().kind) {
            case formats::ErrorKind::kCannotOpen:
                MessageBox(base::ErrorBox("Can not open selected file!"));
                break;
            case formats::ErrorKind::kNotSRecord:
                MessageBox(base::WarningBox("Selected file is not mot file."));
                break;
            default:
                MessageBox(base::ErrorBox(file.error().Message() +
                                          "\nThe file is not used; nothing was erased."));
                break;
        }
    }
    // The run needs only text and page count; digest and size stay in `fileFacts` for the journal.
    run_.emplace(bridge_, handle_, FirmwareFile{pageText, pageCount, {}, 0});
    updateStep = run_->step();
    SetTimer(TIMER_UPDATE, kFrameTickMs);
}

void CUpdateDlg::Fail(const std::string& message) {
    KillTimer(TIMER_UPDATE);
    failure_ = message;
    MessageBox(base::ErrorBox(message));
    EndDialog(ui::kIdCancel);
}

}  // namespace update
