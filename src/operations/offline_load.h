#pragma once
// Load File of the Single Operation dialog in off-line mode: the file choice and
// its checks, the question when the programmer already holds the file, the
// settings part with 'D', the Loading dialog and the history log entry. `kvz
// load` runs the same steps through a host without a screen.
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "base/operator.h"
#include "formats/product_line.h"
#include "link/link_control.h"
#include "operations/console_state.h"
#include "operations/file_data_dlg.h"
#include "operations/outcome.h"
#include "operations/page_transfer.h"
#include "ui/host.h"

namespace operations {

// Asked when the programmer holds a file of the same time stamp and size.
inline constexpr const char* kSameFileQuestion =
    "The selected file has already existed in the programmer.\nReload anyway?\n\n"
    "* Click \"Yes\" to reload.\n\n* Click \"No\" to reload file name only.\n\n"
    "* Click \"Cancel\" to re-setting load information. ";

// Told when a load that reached the programmer's store did not complete.
inline constexpr const char* kStoreDamagedText =
    "File loading is canceled. The data store in the programmer is damaged.\n"
    "Please reload again before use.";

// What the Single Operation dialog lends to the load.
struct OfflineLoadContext {
    ui::Host& host;
    plink::Link& link;
    ConsoleState& console;
    // SendSettings of the dialog: 'D' when withData, else 'B'; shows its failures.
    std::function<bool(bool withData)> sendSettings;
    std::string productText;  // what the dialog shows as the product
    bool& logHeaderWritten;
    std::string& paddedFileName;
    std::function<std::tm()> localTime;  // the log's clock; local time when empty
    int headerRetryLimit = 0;            // for the Loading dialog; 0: no bound
    // Asked once more just before 'D' or 'B' (kvz: Ctrl-C or SIGTERM during the
    // conversion); true ends the load as a cancelled file dialog, nothing sent.
    std::function<bool()> stopRequested{};
};

enum class LoadOutcome {
    NoProduct,       // nothing selected to load for
    NoFileChosen,    // the file dialog was cancelled
    KeptAsIs,        // the file is in the programmer already; nothing was sent
    NameReloaded,    // only the file name went to the programmer, with 'B'
    SettingsFailed,  // 'B' or 'D' failed (its message is shown)
    Loaded,
    TransferFailed,  // the Loading dialog ended with Cancel; the store is damaged
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::NoFileChosen;
    CFileDataDlg::Ending ending = CFileDataDlg::Ending::None;
    bool logFailed = false;      // loaded, but the history log entry could not be written
    bool journalFailed = false;  // the journal record of what was written could not be kept
};

LoadResult LoadFile(OfflineLoadContext& ctx);

// How a prepared image goes over the wire once the programmer or the target
// expects it: the Loading dialog (modal, on its timer) or kvz's loop on the clock.
// The current programmer is `console`'s; its loadedIdText is set from the pages.
struct TransferDone {
    TransferEnding ending = TransferEnding::None;
    Outcome outcome;
};
using TransferRunner = std::function<TransferDone(formats::PreparedImage)>;

// The Loading dialog as the runner: shown modal on `host`, the image sent on its timer.
TransferRunner LoadingDialogRunner(ui::Host& host, plink::Link& link, ConsoleState& console,
                                   int headerRetryLimit);

// What an off-line load needs once everything is chosen: the programmer (the
// console's current one: handle, line, serial, port; the link with its
// information record, product and settings in it), the image already checked
// against the product's memory map, and whether only the file name is renewed.
struct OfflineLoadRequest {
    plink::Link& link;
    ConsoleState& console;  // also the file's path and title
    formats::PreparedImage image;
    std::string productText;  // the product as the dialog shows it
    bool nameOnly = false;    // the store holds this file: 'B' with its name only
    // 'D' when withData, else 'B'; shows its own failures.
    std::function<bool(bool withData)> sendSettings;
    TransferRunner transfer;
    bool& logHeaderWritten;
    std::function<std::tm()> localTime;  // the log's clock; local time when empty
    // The window's messages where the dialog shows them; kvz leaves it empty
    // and reports the outcome.
    std::function<void(const base::Message&)> show{};
};

struct OfflineLoadDone {
    Outcome outcome;
    LoadOutcome kind = LoadOutcome::SettingsFailed;
    TransferEnding ending = TransferEnding::None;
    std::string logFailure;      // why the history log entry was lost; empty when kept
    std::string journalFailure;  // why the journal record was lost; empty when kept
};

// The load from 'D' (or 'B') on: journal record, settings, transfer, history log,
// and the reset that ends it.
OfflineLoadDone RunOfflineLoad(OfflineLoadRequest& request);

// The checks of a file before it is converted: it opens and starts as an
// S-record file. The message the dialog shows when not.
std::optional<base::Message> CheckFileHeader(const std::string& path);

// The chosen file read once for a command (PrepareSourceImage): its header
// checked, its page image made ready in `image`; or the refusal the dialog would
// show.
std::optional<base::Message> PrepareFileOnce(const std::string& path, const std::string& imagePath,
                                             std::optional<formats::PreparedImage>& image);

// The checks of a prepared image (made from `path`) against `map`: pages at all,
// a first data address inside the product's memory, every page inside its data
// flash and user ROM. The message the dialog shows when refused.
std::optional<base::Message> CheckImageAgainst(const std::string& path,
                                               const formats::PreparedImage& image,
                                               const formats::MemoryMap& map);

// The memory map the file is checked against: the off-line product's, from its
// line in "MCUType.mcu"; the console's on-line map when that line is not found.
formats::MemoryMap OfflineMemoryMap(const ConsoleState& console, const plink::InfoRecord& record);

// The same for the product named `name` (12 characters, blank padded).
formats::MemoryMap ProductMemoryMap(const ConsoleState& console, const std::string& name);

// The checks of the chosen file's data, off-line and on-line, before the
// programmer or the target is told to expect them: the page image made ready
// (PrepareLoadData), then a file without data, a first data address below the
// product's memory and any page outside its data flash and user ROM are
// refused. False after the message; `prepared` is then empty.
bool CheckLoadData(ui::Host& host, const ConsoleState& console, const formats::MemoryMap& map,
                   std::optional<formats::PreparedImage>& prepared);

// Turns the chosen file (motFilePath) into a page image that is ready to send,
// before anything is sent: a file that can not be converted, an image that can
// not be written or read back, are reported here with an error message and the
// programmer stays as it is. False after the message.
bool PrepareLoadData(ui::Host& host, const ConsoleState& console,
                     std::optional<formats::PreparedImage>& prepared);

// A file's name without folder and extension.
std::string FileTitle(const std::string& path);

}  // namespace operations
