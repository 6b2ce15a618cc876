#pragma once
// The firmware update's steps once a file passed its checks: sixteen sync
// frames, the baud command, the ID check, the three block erases and every page
// with its status read back, one step per tick. The Updating dialog runs them on
// its timer 133; kvz runs them on its own loop (`UpdateFirmware`).
#include <cstdint>
#include <string>

#include "link/boot_protocol.h"
#include "update/firmware_file.h"

namespace update {

class FirmwareRun {
public:
    static constexpr int kFrameTickMs = 20;   // one frame per tick up to the ID check
    static constexpr int kEraseTickMs = 200;  // before each erase status is asked and read
    static constexpr int kPageTickMs = 10;    // between pages
    // After a page frame, the wait before its status is asked: the 259 bytes take
    // 103.6 ms on the line at 25000 baud, and the page program a few ms more; a
    // status read that overtook the programming would report "Time out!".
    static constexpr int kPageProgramWaitMs = 120;
    // After the status request, the wait before the reply is read: 1 byte out and
    // 2 back take 1.2 ms; the read itself waits up to its 500 ms time-out.
    static constexpr int kStatusReplyWaitMs = 10;
    static constexpr int32_t kPageStep = 26;

    // What the timer does after a tick.
    enum class Next {
        Same,       // ticks on at its interval
        Rearm,      // ticks next after `interval()`
        Updated,    // every page programmed
        Failed,     // `failure()` says why
        Cancelled,  // nothing to program
    };

    // The first tick is due `kFrameTickMs` after the start.
    FirmwareRun(plink::Bridge& bridge, plink::BridgeHandle handle, FirmwareFile file);

    Next Tick();

    int32_t step() const { return step_; }
    int interval() const { return interval_; }
    // The progress bar's position: 5, 10, 15 and 20 through the erases, 30 to 100
    // through the pages.
    int progress() const { return progress_; }
    uint16_t pageCount() const { return file_.pageCount; }
    uint16_t pagesProgrammed() const { return pagesDone_; }
    const std::string& failure() const { return failure_; }
    // The first block erase went out: from then on, an update that does not end
    // with Updated leaves the programmer without complete firmware.
    bool eraseStarted() const { return eraseStarted_; }

private:
    Next ConnectReply();
    Next EraseReply(int block);
    Next PageTick();
    Next Fail(std::string message);
    Next Rearm(int ms);
    void Write(const plink::BootFrame& frame) { plink::WriteBootFrame(bridge_, handle_, frame); }

    plink::Bridge& bridge_;
    plink::BridgeHandle handle_;
    FirmwareFile file_;
    int32_t step_ = 0;
    int interval_ = kFrameTickMs;
    int progress_ = 0;
    enum class PagePhase { Send, AskStatus, ReadStatus } pagePhase_ = PagePhase::Send;
    uint16_t pagesDone_ = 0;
    std::string failure_;
    bool eraseStarted_ = false;
};

}  // namespace update
