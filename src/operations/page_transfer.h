#pragma once
// The transfer of a prepared page image after 'D' or 'P': the load header
// (repeated until the programmer answers), one page packet a tick (two
// off-line), and the programmer's verdict. A step machine: the Loading dialog
// drives it on timer 131, kvz with its own loop on the clock (DriveTransfer).
// It tells nobody anything: its ending and the reason in words are kept for
// whoever drives it to show.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/file_lock.h"
#include "formats/page_image.h"
#include "link/link_control.h"
#include "link/load_transfer.h"
#include "operations/load_progress.h"
#include "operations/outcome.h"

namespace operations {

// How a transfer ended, for callers that report more than OK or Cancel.
enum class TransferEnding {
    None,
    Loaded,
    Cancelled,
    TimeOut,
    StatusError,
    ProgrammerError,
    FileError,
    Removed
};

// Told once when the programmer is pulled out during the transfer.
inline constexpr const char* kRemovedText = "The programmer was removed during the transfer!";
inline constexpr const char* kLoadCancelledText = "File loading is canceled.";

class PageTransfer {
public:
    // What the window (or kvz's progress line) shows as the pages go.
    struct Observer {
        virtual ~Observer() = default;
        virtual void Counted(uint32_t /*total*/) {}  // the header was taken
        virtual void Stepped() {}                    // one step of the progress bar
        virtual void Remaining(const std::string& /*text*/) {}
    };

    // What the next tick is.
    enum class Next {
        Repeat,  // the same timer again, one interval after the last deadline
        Rearm,   // the timer set anew: IntervalMs() from now
        Ended,   // shows Message(), then Conclude()
    };

    PageTransfer(plink::Link& link, plink::BridgeHandle handle, bool offlineMode,
                 formats::PreparedImage prepared);

    Next Step();
    // The operator's Cancel between two ticks; shows Message() (an information),
    // then Conclude().
    void Cancel();
    // What an ended transfer leaves to do after its message: the image closed,
    // the programmer reset when its ending asks for it.
    void Conclude();

    int IntervalMs() const { return intervalMs_; }
    TransferEnding ending() const { return ending_; }
    // The text to show for the ending; empty when there is none (loaded), or when
    // the link function that met the programmer's error showed it already.
    const std::string& Message() const { return message_; }
    // The ending in words, as the outcome says it: the message, or the
    // programmer's own error text.
    Outcome ToOutcome() const;
    const LoadProgress& progress() const { return progress_; }
    const std::string& remainText() const { return remain_; }
    // The ID code bytes found in the pages sent (the top page), as hex text.
    const std::string& loadedIdText() const { return loadedIdText_; }
    // A load header went out and was answered or retried: the store or the
    // target is being written.
    bool headerSent() const { return headerSent_; }

    Observer* observer = nullptr;
    int headerRetryLimit = 0;  // header attempts before a time-out; 0: no bound

    static int PacingMs(bool offlineMode, char productTypeCode);
    static std::string RemainTimeText(uint32_t remainingMs);

private:
    uint32_t NowMs() const;
    Next Header();
    Next PageTick();
    Next Finish();
    bool SendPage();
    void EndOfData();
    void ApplyIdCodeRule(const formats::DecodedPage& page);
    void UpdateEstimate();
    void StepProgress();
    Next End(TransferEnding ending, const std::string& message);
    Next EndWithProgrammerError();
    bool Removed();
    std::string ProgrammerName() const;
    void CloseImage();

    enum class ResetAfter { None, Keep, Take };

    plink::Link& link_;
    plink::BridgeHandle handle_;
    bool offline_;
    formats::PageImageReader image_;
    base::FileLock imageLock_;
    LoadProgress progress_;
    uint32_t tickCount_ = 0;
    uint32_t startTime_ = 0;
    plink::PagePacket packet_{};
    int headerTries_ = 0;
    int intervalMs_ = 0;
    bool headerSent_ = false;
    std::string remain_;
    std::string loadedIdText_;
    TransferEnding ending_ = TransferEnding::None;
    std::string message_;
    std::optional<uint8_t> programmerError_;
    ResetAfter resetAfter_ = ResetAfter::None;
};

// The transfer to its end on `clock`, as the Loading dialog's timer runs it (a
// first tick at once, a repeating tick one interval after the last deadline);
// `stop`, asked after every tick, cancels it; `afterTick` follows every tick.
// The caller shows the ending's Message() and calls Conclude().
void DriveTransfer(PageTransfer& transfer, base::Clock& clock, const std::function<bool()>& stop,
                   const std::function<void()>& afterTick = {});

}  // namespace operations
