#pragma once
// Load File of the Single Operation dialog in off-line mode: the file choice and
// its checks, the question when the programmer already holds the file, the
// settings part with 'D', the Loading dialog and the history log entry. `kvz
// load` runs the same steps through a host without a screen.
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "formats/product_line.h"
#include "link/link_control.h"
#include "operations/console_state.h"
#include "operations/file_data_dlg.h"
#include "ui/host.h"

namespace operations {

// What the Single Operation dialog lends to the load.
struct OfflineLoadContext {
    ui::Host& host;
    plink::Link& link;
    console::ConsoleState& console;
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

// The memory map the file is checked against: the off-line product's, from its
// line in "MCUType.mcu"; the console's on-line map when that line is not found.
formats::MemoryMap OfflineMemoryMap(const console::ConsoleState& console,
                                    const plink::InfoRecord& record);

// The same for the product named `name` (12 characters, blank padded).
formats::MemoryMap ProductMemoryMap(const console::ConsoleState& console, const std::string& name);

// The checks of the chosen file's data, off-line and on-line, before the
// programmer or the target is told to expect them: the page image made ready
// (PrepareLoadData), then a file without data, a first data address below the
// product's memory and any page outside its data flash and user ROM are
// refused. False after the message; `prepared` is then empty.
bool CheckLoadData(ui::Host& host, const console::ConsoleState& console,
                   const formats::MemoryMap& map, std::optional<formats::PreparedImage>& prepared);

// Turns the chosen file (motFilePath) into a page image that is ready to send,
// before anything is sent: a file that can not be converted, an image that can
// not be written or read back, are reported here with an error message and the
// programmer stays as it is. False after the message.
bool PrepareLoadData(ui::Host& host, const console::ConsoleState& console,
                     std::optional<formats::PreparedImage>& prepared);

// A file's name without folder and extension.
std::string FileTitle(const std::string& path);

}  // namespace operations
