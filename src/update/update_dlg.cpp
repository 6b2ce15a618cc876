#include "update/update_dlg.h"

#include "base/operator.h"
#include "update/firmware_file.h"

namespace update {

CUpdateDlg::CUpdateDlg(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle handle)
    : Dialog(host, "update_dlg"), bridge_(bridge), handle_(handle) {}

void CUpdateDlg::OnInitDialog() {
    updateStep = kChooseFileStep;
    SetTimer(TIMER_UPDATE, 0);
}

void CUpdateDlg::OnTimer(int timerId) {
    if (timerId != TIMER_UPDATE || Ended()) return;
    switch (updateStep) {
        case kChooseFileStep:
            ChooseFile();
            return;
        case 16:
            Write({plink::kBootBaudCommand});
            break;
        case 17:
            Write(plink::IdCheckFrame(plink::kDefaultBootId));
            break;
        case 18:
        case 20:
        case 22:
        case 24:
            Write({plink::kBootStatusRead});
            break;
        case 19:
            ConnectReply();
            break;
        case 21:
            EraseReply(0);
            break;
        case 23:
            EraseReply(1);
            break;
        case 25:
            EraseReply(2);
            break;
        case kPageStep:
            PageTick();
            return;  // stays at this step until the last page
        default:
            if (updateStep >= 0 && updateStep <= 15) Write({plink::kBootSync});
            break;
    }
    if (!Ended()) ++updateStep;
}

void CUpdateDlg::ChooseFile() {
    KillTimer(TIMER_UPDATE);
    const ui::FileChoice choice{"Select program file", "Motorola Format(*.mot)|*.mot", "", ""};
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
            filePath = *path;
            refusal_.clear();
            break;
        }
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
    updateStep = 0;
    SetTimer(TIMER_UPDATE, kFrameTickMs);
}

void CUpdateDlg::ConnectReply() {
    KillTimer(TIMER_UPDATE);
    uint8_t reply[3] = {};
    const auto read = plink::ReadBootReply(bridge_, handle_, reply, 3);
    if (const auto check = plink::CheckConnectReply(read, reply); check != plink::BootCheck::Ok) {
        Fail(plink::BootCheckMessage(check));
        return;
    }
    Write(plink::BlockEraseFrame(plink::kFirmwareBlocks[0]));
    eraseStarted_ = true;
    window().ProgressSetPos(kProgress, 5);
    SetTimer(TIMER_UPDATE, kEraseTickMs);
}

void CUpdateDlg::EraseReply(int block) {
    KillTimer(TIMER_UPDATE);
    uint8_t reply[2] = {};
    const auto read = plink::ReadBootReply(bridge_, handle_, reply, 2);
    if (const auto check = plink::CheckEraseReply(read, reply); check != plink::BootCheck::Ok) {
        Fail(plink::BootCheckMessage(check, block));
        return;
    }
    if (block < 2) {
        Write(plink::BlockEraseFrame(plink::kFirmwareBlocks[static_cast<size_t>(block) + 1]));
        window().ProgressSetPos(kProgress, 10 + 5 * block);
        SetTimer(TIMER_UPDATE, kEraseTickMs);
    } else {
        window().ProgressSetPos(kProgress, 20);
        SetTimer(TIMER_UPDATE, kPageTickMs);
    }
}

// One page takes three ticks: the page frame, the status request after the
// page's programming time, and the status read.
void CUpdateDlg::PageTick() {
    KillTimer(TIMER_UPDATE);
    if (pageCount == 0) {  // the file choice accepts no file without pages
        EndDialog(ui::kIdCancel);
        return;
    }
    switch (pagePhase_) {
        case PagePhase::Send: {
            bridge_.BridgeFlushBuffers(handle_, true, true);
            const auto bytes = PageBytesAt(pageText, pagesDone_);
            Write(plink::PageProgramFrame(PageNumberAt(pageText, pagesDone_), bytes.data()));
            pagePhase_ = PagePhase::AskStatus;
            SetTimer(TIMER_UPDATE, kPageProgramWaitMs);
            return;
        }
        case PagePhase::AskStatus:
            Write({plink::kBootStatusRead});
            pagePhase_ = PagePhase::ReadStatus;
            SetTimer(TIMER_UPDATE, kStatusReplyWaitMs);
            return;
        case PagePhase::ReadStatus: {
            uint8_t reply[2] = {};
            const auto read = plink::ReadBootReply(bridge_, handle_, reply, 2);
            if (const auto check = plink::CheckPageReply(read, reply);
                check != plink::BootCheck::Ok) {
                Fail(plink::BootCheckMessage(check));
                return;
            }
            ++pagesDone_;
            window().ProgressSetPos(kProgress, 70 * pagesDone_ / pageCount + 30);
            if (pagesDone_ == pageCount) {
                EndDialog(ui::kIdOk);
                return;
            }
            pagePhase_ = PagePhase::Send;
            SetTimer(TIMER_UPDATE, kPageTickMs);
            return;
        }
    }
}

void CUpdateDlg::Fail(const std::string& message) {
    KillTimer(TIMER_UPDATE);
    failure_ = message;
    MessageBox(base::ErrorBox(message));
    EndDialog(ui::kIdCancel);
}

}  // namespace update
