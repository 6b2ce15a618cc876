#pragma once
// The Loading dialog: converts the chosen S-record file into the page image (or
// reuses it), sends the load header and one packet per page, and reads the
// programmer's verdict. A step machine on timer 131, so that Cancel and painting
// are served between every two ticks. Off-line loads and on-line programming
// share it; only the pacing differs.
#include <array>
#include <cstdint>
#include <string>

#include "base/file_lock.h"
#include "formats/page_image.h"
#include "link/link_control.h"
#include "link/load_transfer.h"
#include "operations/console_state.h"
#include "operations/load_progress.h"
#include "ui/dialog.h"

namespace operations {

class CFileDataDlg : public ui::Dialog {
public:
    // Controls.
    static constexpr int kAnimation = 1028;
    static constexpr int kProgress = 1029;
    static constexpr int kFileName = 1030;
    static constexpr int kRemainTime = 1031;
    static constexpr int kProduct = 1037;

    static constexpr int TIMER_TRANSFER = 131;
    static constexpr int kOfflineTickMs = 10;

    // Poll counts of the transfer.
    static constexpr int kPagePolls = 100;
    static constexpr int kFinishPolls = 100;

    // How the dialog ended, for callers that report more than OK or Cancel.
    enum class Ending {
        None,
        Loaded,
        Cancelled,
        TimeOut,
        StatusError,
        ProgrammerError,
        FileError,
        Removed
    };

    // Told once when the programmer is pulled out during the transfer; nothing
    // more is sent to it.
    static constexpr const char* kRemovedText = "The programmer was removed during the transfer!";

    CFileDataDlg(ui::Host& host, plink::Link& link, console::ConsoleState& console);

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

    // Members as the window keeps them.
    LoadProgress progress;
    uint32_t tickCount = 0;
    uint32_t startTime = 0;  // clock reading in milliseconds
    plink::PagePacket packet{};

    Ending ending() const { return ending_; }
    // Why the transfer stopped without an ending (the source file could not be
    // opened): the window then waits for Cancel.
    bool Stalled() const { return stalled_; }

    // The pacing interval of a page tick.
    static int PacingMs(bool offlineMode, char productTypeCode);
    // The remaining-time text for `remainingMs`.
    static std::string RemainTimeText(uint32_t remainingMs);

private:
    uint32_t NowMs() const;
    void Convert();
    void Header();
    void PageTick();
    void Finish();
    bool SendPage();  // false: the transfer has ended
    // 'H' after the last page, once the pages read are known to be the ones the
    // image was written with.
    void EndOfData();
    void ApplyIdCodeRule(const formats::DecodedPage& page);
    void UpdateEstimate();
    void StepProgress();
    // The endings that show their message and reset the programmer without
    // taking it. A file that can not be sent ends so too: the programmer waits
    // for data that will not come.
    void End(Ending ending, const std::string& message);
    // How the messages name the programmer: its list line, or where it sits.
    std::string ProgrammerName() const;
    void EndWithProgrammerError();
    bool Removed();  // the programmer is gone: its calls fail as unplugged
    void CloseImage();

    plink::Link& link_;
    console::ConsoleState& console_;
    std::string imagePath_;
    formats::ImageDecision decision_;
    bool identityKnown_ = false;
    formats::PageImageReader image_;
    base::FileLock imageLock_;  // from the decision until the image has been sent
    bool prepared_ = false;
    int headerTries_ = 0;
    int progress_ = 0;
    bool stalled_ = false;
    Ending ending_ = Ending::None;
};

}  // namespace operations
