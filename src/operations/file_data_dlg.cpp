#include "operations/file_data_dlg.h"

#include <cstdio>

#include "base/operator.h"
#include "base/safe_file.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
#include "link/load_transfer.h"

namespace operations {

namespace {

constexpr ui::Rgb kBlack{0, 0, 0};
// Where the target keeps its ID code bytes within the top page of its memory.
constexpr uint8_t kIdOffsets[7] = {0xDF, 0xE3, 0xEB, 0xEF, 0xF3, 0xF7, 0xFB};

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first two characters of `value` printed with "%2d".
std::string TwoColumns(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%2u", value);
    return std::string(text).substr(0, 2);
}

}  // namespace

CFileDataDlg::CFileDataDlg(ui::Host& host, plink::Link& link, console::ConsoleState& console)
    : Dialog(host, "file_data_dlg"), link_(link), console_(console) {}

int CFileDataDlg::PacingMs(bool offlineMode, char productTypeCode) {
    if (offlineMode) return kOfflineTickMs;
    switch (productTypeCode) {
        case '2':
            return 60;
        case '3':
            return 35;
        default:
            return 70;
    }
}

std::string CFileDataDlg::RemainTimeText(uint32_t remainingMs) {
    const uint32_t s = remainingMs / 1000;
    const uint32_t m = s / 60;
    const uint32_t r = s % 60;
    std::string text = "Remain time: ";
    if (m != 0) text += TwoColumns(m) + "m ";
    text += TwoColumns(m != 0 ? r + 1 : s + 1) + "s";
    return text;
}

uint32_t CFileDataDlg::NowMs() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(link_.clock.Now()).count());
}

void CFileDataDlg::OnInitDialog() {
    auto& w = window();
    w.AnimationPlay(kAnimation, true);
    w.SetText(kFileName, console_.motFileTitle + ".mot");
    w.SetBackground(kProgress, kBlack);
    w.ProgressSetPos(kProgress, 0);
    progress_ = 0;
    w.SetText(kRemainTime, "Wait for prepare load data...");
    if (!console_.OfflineMode) w.SetText(kProduct, link_.state.SelectedProduct);

    imagePath_ = console_.PathOf(console::kPageImageFile);
    if (prepared_) {
        progress.phase = LoadProgress::Phase::Header;
        SetTimer(TIMER_TRANSFER, 0);
        return;
    }
    // Without the lock the conversion step is refused with the holder named.
    auto lock = formats::LockPageImage(imagePath_);
    auto decision = lock ? formats::OpenPageImage(console_.motFilePath, imagePath_)
                         : formats::Result<formats::ImageDecision>(lock.error());
    identityKnown_ = decision.ok();
    if (identityKnown_) decision_ = *decision;
    const bool reuse = identityKnown_ && decision_.reuse && image_.Open(imagePath_);
    if (reuse) imageLock_ = std::move(*lock);
    progress.phase = reuse ? LoadProgress::Phase::Header : LoadProgress::Phase::Convert;
    SetTimer(TIMER_TRANSFER, 0);
}

void CFileDataDlg::UsePrepared(formats::PreparedImage prepared) {
    image_ = std::move(prepared.reader);
    imageLock_ = std::move(prepared.lock);
    decision_ = {prepared.identity, prepared.reused};
    identityKnown_ = true;
    prepared_ = true;
}

void CFileDataDlg::OnTimer(int timerId) {
    if (timerId != TIMER_TRANSFER || Ended()) return;
    switch (progress.phase) {
        case LoadProgress::Phase::Convert:
            Convert();
            break;
        case LoadProgress::Phase::Header:
            Header();
            break;
        case LoadProgress::Phase::Pages:
            PageTick();
            break;
        case LoadProgress::Phase::Finish:
            Finish();
            break;
    }
}

void CFileDataDlg::Convert() {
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
        if (prepared.error().kind == formats::ErrorKind::kCannotOpen &&
            prepared.error().file == source) {
            stalled_ = true;
        } else {
            // The old image stays as it was: sending it would load another file.
            End(Ending::FileError, prepared.error().Message());
        }
        return;
    }
    UsePrepared(std::move(*prepared));
    progress.phase = LoadProgress::Phase::Header;
    SetTimer(TIMER_TRANSFER, 0);
}

void CFileDataDlg::Header() {
    KillTimer(TIMER_TRANSFER);
    auto header = image_.ReadHeader();
    if (!header) {
        End(Ending::FileError, header.error().Message());
        return;
    }
    auto& info = link_.state.ProgrammerInfo.bytes;
    std::copy(header->bytes.begin(), header->bytes.end(),
              info.begin() + plink::InfoRecord::kLoadHeaderOffset);

    bool answered = true;
    switch (plink::SendLoadHeader(link_, console_.CurrentProgrammer, header->bytes)) {
        case plink::HeaderAnswer::ErrorPending:
            EndWithProgrammerError();
            return;
        case plink::HeaderAnswer::Accepted:
            progress.Start(header->pageCount());
            window().ProgressSetRange(kProgress, 0, static_cast<int>(progress.total));
            break;
        case plink::HeaderAnswer::NoAnswer:
        case plink::HeaderAnswer::ReadFailed:
            answered = false;
            break;
        case plink::HeaderAnswer::Refused:
            End(Ending::StatusError,
                "Unknown error!\n" + ProgrammerName() +
                    " refused the load: its answer to the load header was not 0.");
            return;
    }
    if (!answered && headerRetryLimit > 0 && ++headerTries_ >= headerRetryLimit) {
        End(Ending::TimeOut, "Time out error!");
        return;
    }
    console_.loadedIdText.clear();
    SetTimer(TIMER_TRANSFER, PacingMs(console_.OfflineMode, link_.state.ProductTypeCode));
    tickCount = 0;
    startTime = NowMs();
}

void CFileDataDlg::PageTick() {
    const plink::BridgeHandle handle = console_.CurrentProgrammer;
    if (!plink::WaitModemStatus(link_, handle, plink::kBusyBit, kPagePolls)) {
        End(Ending::TimeOut, "Time out error!");
        return;
    }
    if (plink::ErrorPending(link_, handle)) {
        EndWithProgrammerError();
        return;
    }
    if (!SendPage()) return;
    if (progress.phase == LoadProgress::Phase::Finish) {
        EndOfData();
        return;
    }
    if (console_.OfflineMode) {
        if (!SendPage()) return;
        if (progress.phase == LoadProgress::Phase::Finish) {
            EndOfData();
            return;
        }
        StepProgress();
    }
    UpdateEstimate();
    StepProgress();
    ++tickCount;
}

bool CFileDataDlg::SendPage() {
    auto page = image_.ReadNextPage();
    if (!page) {
        End(Ending::FileError, page.error().Message());
        return false;
    }
    if (!plink::SendPagePacket(link_, console_.CurrentProgrammer, packet, page->bytes)) {
        End(Ending::StatusError, "Unknown error!\n" + ProgrammerName() + " did not take page " +
                                     std::to_string(progress.Sent() + 1) + " of " +
                                     std::to_string(progress.total) + ": the write to it failed.");
        return false;
    }
    progress.PageSent();
    ApplyIdCodeRule(*page);
    return true;
}

void CFileDataDlg::EndOfData() {
    // Without 'H' the programmer keeps nothing of this transfer: better an empty
    // store than pages that were changed on disk while they were sent.
    if (auto intact = image_.CheckTrailer(); !intact) {
        End(Ending::FileError, intact.error().Message());
        return;
    }
    // Not checked: a lost 'H' shows on the next tick, where no verdict comes.
    (void)plink::WriteBytes(link_, console_.CurrentProgrammer, {plink::kCmdEndOfData});
}

void CFileDataDlg::ApplyIdCodeRule(const formats::DecodedPage& page) {
    const uint16_t number = page.number();
    if ((number & 0xFF) != 0xFF) return;
    if (link_.state.ProductTypeCode == '3' && (number >> 8) != 0x0F) return;
    std::string text;
    for (uint8_t offset : kIdOffsets) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", page.data()[offset]);
        text += hex;
    }
    console_.loadedIdText = text;
}

void CFileDataDlg::UpdateEstimate() {
    const uint32_t elapsed = NowMs() - startTime;
    if (tickCount != 10) return;
    tickCount = 0;
    const uint32_t perPage = elapsed / progress.Sent();
    window().SetText(kRemainTime, RemainTimeText(progress.remaining * perPage));
}

void CFileDataDlg::StepProgress() {
    window().ProgressSetPos(kProgress, ++progress_);
}

void CFileDataDlg::Finish() {
    KillTimer(TIMER_TRANSFER);
    window().AnimationPlay(kAnimation, false);
    CloseImage();
    const plink::BridgeHandle handle = console_.CurrentProgrammer;
    if (!plink::WaitModemStatus(link_, handle, plink::kBusyBit, kFinishPolls)) {
        MessageBox(base::ErrorBox("Time out error!"));
        ending_ = Ending::TimeOut;
    } else if (plink::ErrorPending(link_, handle)) {
        // The error stops this step; a failed reset shows its own message.
        (void)plink::FetchProgrammerError(link_, handle);
        ending_ = Ending::ProgrammerError;
    } else {
        uint8_t status = 0;
        const plink::StatusResult verdict = plink::ReadStatusByte(link_, handle, status);
        if (verdict == plink::StatusResult::Accepted) {
            ending_ = Ending::Loaded;
            EndDialog(ui::kIdOk);
            return;
        }
        MessageBox(
            base::ErrorBox("Unknown error!\n" + ProgrammerName() +
                           (verdict == plink::StatusResult::Refused
                                ? " refused the load: its verdict after the last page was not 0."
                                : " gave no verdict after the last page: the read failed.")));
        ending_ = Ending::StatusError;
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link_, handle, false);
    EndDialog(ui::kIdCancel);
}

bool CFileDataDlg::Removed() {
    uint8_t status = 0;
    return link_.bridge.BridgeGetModemStatus(console_.CurrentProgrammer, status) ==
           plink::kBridgeDeviceIoFailed;
}

std::string CFileDataDlg::ProgrammerName() const {
    return link_.state.NameOf(console_.CurrentProgrammer);
}

void CFileDataDlg::End(Ending ending, const std::string& message) {
    if (ending != Ending::FileError && Removed()) {
        // No reset either: it could only fail again.
        KillTimer(TIMER_TRANSFER);
        window().AnimationPlay(kAnimation, false);
        MessageBox(base::ErrorBox(kRemovedText));
        CloseImage();
        ending_ = Ending::Removed;
        EndDialog(ui::kIdCancel);
        return;
    }
    KillTimer(TIMER_TRANSFER);
    window().AnimationPlay(kAnimation, false);
    MessageBox(base::ErrorBox(message));
    CloseImage();
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link_, console_.CurrentProgrammer, false);
    ending_ = ending;
    EndDialog(ui::kIdCancel);
}

void CFileDataDlg::EndWithProgrammerError() {
    // The error fetch shows the programmer's message and resets it.
    KillTimer(TIMER_TRANSFER);
    window().AnimationPlay(kAnimation, false);
    // The error stops this step; a failed reset shows its own message.
    (void)plink::FetchProgrammerError(link_, console_.CurrentProgrammer);
    CloseImage();
    ending_ = Ending::ProgrammerError;
    EndDialog(ui::kIdCancel);
}

void CFileDataDlg::OnCancel() {
    if (Ended()) return;
    KillTimer(TIMER_TRANSFER);
    CloseImage();
    window().AnimationPlay(kAnimation, false);
    MessageBox(base::InfoBox("File loading is canceled."));
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link_, console_.CurrentProgrammer, true);
    ending_ = Ending::Cancelled;
    EndDialog(ui::kIdCancel);
}

void CFileDataDlg::CloseImage() {
    image_.Close();
    imageLock_.Unlock();
}

void CFileDataDlg::OnDestroy() {
    CloseImage();
}

}  // namespace operations
