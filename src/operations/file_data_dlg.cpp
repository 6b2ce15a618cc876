/*
 * Runs the loading window from the chosen file to the end of the transfer, with the work done in
 * timer ticks. OnInitDialog settles whether an image is at hand or has to be converted; OnTimer
 * then calls Convert, or Tick, which steps a PageTransfer. The image is owned by prepared_ until
 * the first Tick moves it into transfer_, and from then on the transfer supplies the progress, the
 * message and the outcome. The window ends through ShowEnding, a failed conversion or OnCancel,
 * each of which stops the timer before showing a box.
 */
#include "operations/file_data_dlg.h"

#include "base/operator.h"
#include "base/safe_file.h"

namespace operations {

namespace {

constexpr ui::Rgb kBlack{0, 0, 0};

// "/data/a.mot" gives "a.mot"; a path without a slash is returned whole.
std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CFileDataDlg::CFileDataDlg(ui::Host& host, plink::Link& link, ConsoleState& console)
    : Dialog(host, "file_data_dlg"), link_(link), console_(console) {}

CFileDataDlg::~CFileDataDlg() = default;

void CFileDataDlg::OnInitDialog() {
    auto& w = window();
    w.AnimationPlay(kAnimation, true);
    w.SetText(kFileName, console_.motFileTitle + ".mot");
    w.SetBackground(kProgress, kBlack);
    w.ProgressSetPos(kProgress, 0);
    progress_ = 0;
    w.SetText(kRemainTime, "Wait for prepare load data...");
    if (!console_.OfflineMode) w.SetText(kProduct, link_.state.SelectedProduct);

    imagePath_ = console_.PathOf(kPageImageFile);
    // An image handed over through UsePrepared before the window opened needs no lock, reuse check
    // or conversion here.
    if (prepared_) {
        progress.phase = LoadProgress::Phase::Header;
        SetTimer(TIMER_TRANSFER, 0);
        return;
    }
    // Without the lock the conversion step is refused with the holder named.
    auto lock = formats::LockPageImage(imagePath_);
    // A failed lock is turned into a failed decision, so it takes the same way to Convert as an
    // image that can not be reused.
    auto decision = lock ? formats::OpenPageImage(console_.motFilePath, imagePath_)
                         : formats::Result<formats::ImageDecision>(lock.error());
    formats::PreparedImage reused;
    // The order matters: a good decision implies that the lock is held, which makes the
    // dereference of `lock` below valid. An image that does not open is converted anew.
    if (decision.ok() && decision->reuse && reused.reader.Open(imagePath_)) {
        // Moved along with the reader, so the lock lasts as long as the image is in use and does
        // not end with this function.
        reused.lock = std::move(*lock);
        reused.identity = decision->identity;
        reused.reused = true;
        UsePrepared(std::move(reused));
        progress.phase = LoadProgress::Phase::Header;
    } else {
        progress.phase = LoadProgress::Phase::Convert;
    }
    SetTimer(TIMER_TRANSFER, 0);
}

void CFileDataDlg::UsePrepared(formats::PreparedImage prepared) {
    prepared_.emplace(std::move(prepared));
}

void CFileDataDlg::OnTimer(int timerId) {
    if (timerId != TIMER_TRANSFER || Ended()) return;
    if (progress.phase == LoadProgress::Phase::Convert)
        Convert();
    else
        Tick();
}

void CFileDataDlg::Convert() {
    // Stopped first so that the conversion is not started twice; only a successful one sets the
    // timer again.
    KillTimer(TIMER_TRANSFER);
    const std::string& source = console_.motFilePath;
    std::FILE* file = base::OpenRegularFile(source, nullptr);
    if (!file) {
        stalled_ = true;  // the window keeps its texts until the operator cancels
        return;
    }
    std::fclose(file);
    window().SetText(kFileName, NameOf(source));
    auto prepared = formats::PreparePageImage(source, imagePath_);
    if (!prepared) {
        // The source could be opened a moment ago but not by the conversion: treated like the
        // failed open above, waiting for Cancel. Any other error, even one about opening a
        // different file, ends the window.
        if (prepared.error().kind == formats::ErrorKind::kCannotOpen &&
            prepared.error().file == source) {
            stalled_ = true;
        } else {
            // The old image stays as it was: sending it would load another file.
            KillTimer(TIMER_TRANSFER);
            window().AnimationPlay(kAnimation, false);
            conversionProblem_ = prepared.error().Message();
            MessageBox(base::ErrorBox(conversionProblem_));
            // Shows its own failure; the operation ends here either way.
            (void)plink::ResetProgrammer(link_, console_.CurrentProgrammer, false);
            // outcome() then gives conversionProblem_ as the reason, since no transfer exists.
            ending_ = Ending::FileError;
            EndDialog(ui::kIdCancel);
        }
        return;
    }
    UsePrepared(std::move(*prepared));
    progress.phase = LoadProgress::Phase::Header;
    SetTimer(TIMER_TRANSFER, 0);
}

void CFileDataDlg::Tick() {
    if (!transfer_) {
        transfer_ = std::make_unique<PageTransfer>(link_, console_.CurrentProgrammer,
                                                   console_.OfflineMode, std::move(*prepared_));
        // Moving the contents out leaves the optional engaged, so it is emptied explicitly.
        prepared_.reset();
        transfer_->headerRetryLimit = headerRetryLimit;
        transfer_->observer = this;
    }
    const bool header = progress.phase == LoadProgress::Phase::Header;
    // The header step runs with the timer stopped; a Rearm answer starts it again at the interval
    // the transfer asks for.
    if (header) KillTimer(TIMER_TRANSFER);
    const PageTransfer::Next next = transfer_->Step();
    progress = transfer_->progress();
    if (transfer_->headerSent()) console_.loadedIdText = transfer_->loadedIdText();
    switch (next) {
        case PageTransfer::Next::Ended:
            ShowEnding();
            break;
        case PageTransfer::Next::Rearm:
            SetTimer(TIMER_TRANSFER, transfer_->IntervalMs());
            break;
        // The timer is left as it is, and its next tick takes the next step.
        case PageTransfer::Next::Repeat:
            break;
    }
}

void CFileDataDlg::Counted(uint32_t total) {
    window().ProgressSetRange(kProgress, 0, static_cast<int>(total));
}

void CFileDataDlg::Stepped() {
    // Raised before it is shown: with a total of 64 the 64th call fills the bar.
    window().ProgressSetPos(kProgress, ++progress_);
}

void CFileDataDlg::Remaining(const std::string& text) {
    window().SetText(kRemainTime, text);
}

// The message is shown before Conclude, and only if the transfer has one. Every ending other than
// Loaded closes the window as Cancel.
void CFileDataDlg::ShowEnding() {
    KillTimer(TIMER_TRANSFER);
    window().AnimationPlay(kAnimation, false);
    ending_ = transfer_->ending();
    if (!transfer_->Message().empty()) MessageBox(base::ErrorBox(transfer_->Message()));
    transfer_->Conclude();
    EndDialog(ending_ == Ending::Loaded ? ui::kIdOk : ui::kIdCancel);
}

// The reason comes from the transfer once there is one, otherwise from the cancel or the dialog's
// own conversion. In a stalled window it is still empty.
Outcome CFileDataDlg::outcome() const {
    if (transfer_) return transfer_->ToOutcome();
    Outcome outcome;
    if (ending_ == Ending::Cancelled) {
        // Qualified because Ending inside this class is the alias of TransferEnding.
        outcome.ending = operations::Ending::Cancelled;
        outcome.reason = kLoadCancelledText;
    } else {
        outcome.reason = conversionProblem_;
    }
    return outcome;
}

// Also the way out of a stalled window. A transfer is cancelled and concluded by its own methods;
// without one the dialog drops the image and resets the programmer itself.
void CFileDataDlg::OnCancel() {
    if (Ended()) return;
    KillTimer(TIMER_TRANSFER);
    window().AnimationPlay(kAnimation, false);
    if (transfer_) {
        transfer_->Cancel();
        MessageBox(base::InfoBox(transfer_->Message()));
        transfer_->Conclude();
    } else {
        prepared_.reset();
        MessageBox(base::InfoBox(kLoadCancelledText));
        // Shows its own failure; the operation ends here either way.
        (void)plink::ResetProgrammer(link_, console_.CurrentProgrammer, true);
    }
    ending_ = Ending::Cancelled;
    EndDialog(ui::kIdCancel);
}

void CFileDataDlg::OnDestroy() {
    prepared_.reset();
    // May follow the Conclude of ShowEnding or OnCancel, so Conclude has to bear a repeated call.
    if (transfer_) transfer_->Conclude();
}

}  // namespace operations
