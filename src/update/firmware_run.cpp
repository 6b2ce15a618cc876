/*
 * Drives a firmware update as a state machine that does one small piece of boot loader traffic per
 * Tick. Steps 0 to 25 synchronise, connect and erase three blocks; kPageStep then repeats until
 * the last page is programmed. The waiting is left to the caller, which ticks again after
 * interval_ and is told by Next::Rearm that it has changed. A bad reply ends the run through Fail,
 * which keeps the message in failure_.
 */
#include "update/firmware_run.h"

namespace update {

FirmwareRun::FirmwareRun(plink::Bridge& bridge, plink::BridgeHandle handle, FirmwareFile file)
    : bridge_(bridge), handle_(handle), file_(std::move(file)) {}

FirmwareRun::Next FirmwareRun::Tick() {
    Next next = Next::Same;
    switch (step_) {
        case 16:
            Write({plink::kBootBaudCommand});
            break;
        case 17:
            Write(plink::IdCheckFrame(plink::kDefaultBootId));
            break;
        // Status requests sit on the even steps and their replies are read on the next tick, which
        // gives the boot loader one interval to answer.
        case 18:
        case 20:
        case 22:
        case 24:
            Write({plink::kBootStatusRead});
            break;
        case 19:
            next = ConnectReply();
            break;
        case 21:
            next = EraseReply(0);
            break;
        case 23:
            next = EraseReply(1);
            break;
        case 25:
            next = EraseReply(2);
            break;
        case kPageStep:
            return PageTick();  // stays at this step until the last page
        default:
            if (step_ >= 0 && step_ <= 15) Write({plink::kBootSync});
            break;
    }
    // Failed leaves step_ unchanged. PageTick's results bypass this line, since its Rearm must not
    // move the run off kPageStep.
    if (next == Next::Same || next == Next::Rearm) ++step_;
    return next;
}

FirmwareRun::Next FirmwareRun::Rearm(int ms) {
    interval_ = ms;
    return Next::Rearm;
}

FirmwareRun::Next FirmwareRun::Fail(std::string message) {
    failure_ = std::move(message);
    return Next::Failed;
}

FirmwareRun::Next FirmwareRun::ConnectReply() {
    uint8_t reply[3] = {};
    const auto read = plink::ReadBootReply(bridge_, handle_, reply, 3);
    if (const auto check = plink::CheckConnectReply(read, reply); check != plink::BootCheck::Ok)
        return Fail(plink::BootCheckMessage(check));
    // Accepting the connection also starts the first erase, so EraseReply(n) checks block n and
    // then starts block n + 1.
    Write(plink::BlockEraseFrame(plink::kFirmwareBlocks[0]));
    eraseStarted_ = true;
    progress_ = 5;
    return Rearm(kEraseTickMs);
}

FirmwareRun::Next FirmwareRun::EraseReply(int block) {
    uint8_t reply[2] = {};
    const auto read = plink::ReadBootReply(bridge_, handle_, reply, 2);
    if (const auto check = plink::CheckEraseReply(read, reply); check != plink::BootCheck::Ok)
        return Fail(plink::BootCheckMessage(check, block));
    if (block < 2) {
        Write(plink::BlockEraseFrame(plink::kFirmwareBlocks[static_cast<size_t>(block) + 1]));
        // Progress goes from 5 at the first erase to 10 and 15 as the next two start, then to 20
        // once the last block is confirmed.
        progress_ = 10 + 5 * block;
        return Rearm(kEraseTickMs);
    }
    progress_ = 20;
    return Rearm(kPageTickMs);
}

// One page takes three ticks: the page frame, the status request after the
// page's programming time, and the status read.
FirmwareRun::Next FirmwareRun::PageTick() {
    // Also keeps the division by pageCount below from meeting zero.
    if (file_.pageCount == 0) return Next::Cancelled;  // the file checks take no file without pages
    switch (pagePhase_) {
        case PagePhase::Send: {
            // Flushed just ahead of the page frame. Doing so in a later phase could throw away the
            // status reply being waited for.
            bridge_.BridgeFlushBuffers(handle_, true, true);
            const auto bytes = PageBytesAt(file_.pageText, pagesDone_);
            Write(plink::PageProgramFrame(PageNumberAt(file_.pageText, pagesDone_), bytes.data()));
            pagePhase_ = PagePhase::AskStatus;
            return Rearm(kPageProgramWaitMs);
        }
        case PagePhase::AskStatus:
            Write({plink::kBootStatusRead});
            pagePhase_ = PagePhase::ReadStatus;
            return Rearm(kStatusReplyWaitMs);
        case PagePhase::ReadStatus: {
            uint8_t reply[2] = {};
            const auto read = plink::ReadBootReply(bridge_, handle_, reply, 2);
            if (const auto check = plink::CheckPageReply(read, reply);
                check != plink::BootCheck::Ok)
                return Fail(plink::BootCheckMessage(check));
            // Counted only after a good status, so pagesDone_ is both the number of confirmed
            // pages and the index of the next one to send.
            ++pagesDone_;
            // Pages fill the range from 30 to 100. Multiplying first matters in integer
            // arithmetic: 32 of 64 pages gives 2240 / 64 + 30 = 65, whereas 32 / 64 would be 0.
            progress_ = 70 * pagesDone_ / file_.pageCount + 30;
            // Neither the phase nor the step is reset here, so the caller has to stop ticking once
            // it gets Updated.
            if (pagesDone_ == file_.pageCount) return Next::Updated;
            pagePhase_ = PagePhase::Send;
            return Rearm(kPageTickMs);
        }
    }
    return Next::Cancelled;
}

}  // namespace update
