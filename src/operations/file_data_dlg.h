#pragma once
// The Loading dialog: converts the chosen S-record file into the page image (or
// reuses it), then drives the transfer (PageTransfer: the load header, one
// packet per page, the programmer's verdict) on timer 131, so that Cancel and
// painting are served between every two ticks; it shows what the transfer ends with. Off-line loads
// and on-line programming share it; only the pacing differs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/file_lock.h"
#include "formats/page_image.h"
#include "link/link_control.h"
#include "operations/console_state.h"
#include "operations/load_progress.h"
#include "operations/outcome.h"
#include "operations/page_transfer.h"
#include "ui/dialog.h"

namespace operations {

class CFileDataDlg : public ui::Dialog, private PageTransfer::Observer {
public:
    // Controls.
    static constexpr int kAnimation = 1028;
    static constexpr int kProgress = 1029;
    static constexpr int kFileName = 1030;
    static constexpr int kRemainTime = 1031;
    static constexpr int kProduct = 1037;

    static constexpr int TIMER_TRANSFER = 131;

    // How the dialog ended, for callers that report more than OK or Cancel.
    using Ending = TransferEnding;
    static constexpr const char* kRemovedText = operations::kRemovedText;

    CFileDataDlg(ui::Host& host, plink::Link& link, ConsoleState& console);
    ~CFileDataDlg() override;

    // Sends this image, made and checked before the programmer was told to
    // expect data (PreparePageImage), instead of opening or converting one.
    void UsePrepared(formats::PreparedImage prepared);

    void OnInitDialog() override;
    void OnTimer(int timerId) override;
    void OnCancel() override;
    void OnDestroy() override;

    // Header attempts before the transfer counts as timed out; 0: no bound (the
    // window's operator ends the retries with Cancel, a script can not).
    int headerRetryLimit = 0;

    // Where the transfer stands, as the window shows it.
    LoadProgress progress;

    Ending ending() const { return ending_; }
    // The transfer's ending as an outcome (its reason in words).
    Outcome outcome() const;
    // Why the transfer stopped without an ending (the source file could not be
    // opened): the window then waits for Cancel.
    bool Stalled() const { return stalled_; }

    static int PacingMs(bool offlineMode, char productTypeCode) {
        return PageTransfer::PacingMs(offlineMode, productTypeCode);
    }
    static std::string RemainTimeText(uint32_t remainingMs) {
        return PageTransfer::RemainTimeText(remainingMs);
    }

private:
    void Convert();
    void Tick();
    // Shows the transfer's ending and ends the window.
    void ShowEnding();
    void Counted(uint32_t total) override;
    void Stepped() override;
    void Remaining(const std::string& text) override;

    plink::Link& link_;
    ConsoleState& console_;
    std::string imagePath_;
    formats::PageImageReader image_;  // a reused image, until the transfer takes it
    base::FileLock imageLock_;
    std::optional<formats::PreparedImage> prepared_;
    std::unique_ptr<PageTransfer> transfer_;
    int progress_ = 0;
    bool stalled_ = false;
    std::string conversionProblem_;  // why the dialog's own conversion failed
    Ending ending_ = Ending::None;
};

}  // namespace operations
