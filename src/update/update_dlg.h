#pragma once
// The Updating dialog: rewrites the programmer's firmware through its boot
// loader, one step per tick of timer 133. It reads and checks the whole firmware
// file before the first frame goes out, so that a file it could not program
// never costs the programmer its firmware; then `FirmwareRun` synchronises with
// the boot loader, checks its ID code, erases the three firmware blocks and
// programs the pages, one page per few ticks so that the window is served
// between them.
#include <cstdint>
#include <optional>
#include <string>

#include "link/boot_protocol.h"
#include "ui/dialog.h"
#include "update/firmware_run.h"

namespace update {

class CUpdateDlg : public ui::Dialog {
public:
    static constexpr int kProgress = 1084;

    static constexpr int TIMER_UPDATE = 133;
    static constexpr int kFrameTickMs = FirmwareRun::kFrameTickMs;
    static constexpr int kEraseTickMs = FirmwareRun::kEraseTickMs;
    static constexpr int kPageTickMs = FirmwareRun::kPageTickMs;
    static constexpr int kPageProgramWaitMs = FirmwareRun::kPageProgramWaitMs;
    static constexpr int kStatusReplyWaitMs = FirmwareRun::kStatusReplyWaitMs;

    static constexpr int32_t kChooseFileStep = 100;
    static constexpr int32_t kPageStep = FirmwareRun::kPageStep;

    CUpdateDlg(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle handle);

    void OnInitDialog() override;
    void OnTimer(int timerId) override;

    // Members as the window keeps them.
    int32_t updateStep = kChooseFileStep;
    std::string pageText;
    uint16_t pageCount = 0;
    std::string filePath;    // the file chosen; empty until one passed its checks
    FirmwareFile fileFacts;  // its page count, digest and size (no page text)

    // Pages whose status came back good.
    uint16_t pagesProgrammed() const { return run_ ? run_->pagesProgrammed() : 0; }
    // The message the update ended with; empty when it succeeded or was cancelled.
    const std::string& failure() const { return failure_; }
    // Why the last file chosen was refused ("file: reason"); empty when none was.
    const std::string& refusal() const { return refusal_; }
    // The first block erase went out: from then on, an update that does not end
    // with OK leaves the programmer without complete firmware.
    bool eraseStarted() const { return run_ && run_->eraseStarted(); }

private:
    void ChooseFile();
    void Fail(const std::string& message);

    plink::Bridge& bridge_;
    plink::BridgeHandle handle_;
    std::optional<FirmwareRun> run_;
    std::string failure_;
    std::string refusal_;
};

}  // namespace update
