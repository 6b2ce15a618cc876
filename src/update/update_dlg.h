#pragma once
// The Updating dialog: rewrites the programmer's firmware through its boot
// loader, one step per tick of timer 133. It reads and checks the whole firmware
// file before the first frame goes out, so that a file it could not program
// never costs the programmer its firmware; then it synchronises with the boot
// loader, checks its ID code, erases the three firmware blocks and programs the
// pages, one page per few ticks so that the window is served between them.
#include <cstdint>
#include <string>

#include "link/boot_protocol.h"
#include "ui/dialog.h"

namespace update {

class CUpdateDlg : public ui::Dialog {
public:
    static constexpr int kProgress = 1084;

    static constexpr int TIMER_UPDATE = 133;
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

    static constexpr int32_t kChooseFileStep = 100;
    static constexpr int32_t kPageStep = 26;

    CUpdateDlg(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle handle);

    void OnInitDialog() override;
    void OnTimer(int timerId) override;

    // Members as the window keeps them.
    int32_t updateStep = kChooseFileStep;
    std::string pageText;
    uint16_t pageCount = 0;
    std::string filePath;  // the file chosen; empty until one passed its checks

    // Pages whose status came back good.
    uint16_t pagesProgrammed() const { return pagesDone_; }
    // The message the update ended with; empty when it succeeded or was cancelled.
    const std::string& failure() const { return failure_; }
    // Why the last file chosen was refused ("file: reason"); empty when none was.
    const std::string& refusal() const { return refusal_; }
    // The first block erase went out: from then on, an update that does not end
    // with OK leaves the programmer without complete firmware.
    bool eraseStarted() const { return eraseStarted_; }

private:
    void ChooseFile();
    void ConnectReply();         // step 19
    void EraseReply(int block);  // steps 21, 23, 25
    void PageTick();             // step 26
    void Fail(const std::string& message);
    void Write(const plink::BootFrame& frame) { plink::WriteBootFrame(bridge_, handle_, frame); }

    plink::Bridge& bridge_;
    plink::BridgeHandle handle_;
    enum class PagePhase { Send, AskStatus, ReadStatus } pagePhase_ = PagePhase::Send;
    uint16_t pagesDone_ = 0;
    std::string failure_;
    std::string refusal_;
    bool eraseStarted_ = false;
};

}  // namespace update
