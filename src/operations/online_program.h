#pragma once
// Program of the Single Operation dialog in on-line mode: connect, file choice
// and checks, the page image made ready, 'P', the Loading dialog at the target's
// pace, the result and the history log entry, and the reset. `kvz program` runs
// the same steps through a host without a screen.
#include <ctime>
#include <functional>
#include <string>

#include "formats/result.h"
#include "link/link_control.h"
#include "operations/console_state.h"
#include "operations/file_data_dlg.h"
#include "operations/offline_load.h"
#include "ui/host.h"

namespace operations {

// What the Single Operation dialog lends to the run.
struct OnlineProgramContext {
    ui::Host& host;
    plink::Link& link;
    ConsoleState& console;
    std::string productText;  // what the dialog shows as the product
    bool& logHeaderWritten;
    std::function<std::tm()> localTime;  // the log's clock; local time when empty
    int headerRetryLimit = 0;            // for the Loading dialog; 0: no bound
    // Asked once more just before 'P' (kvz: Ctrl-C or SIGTERM during the
    // conversion); true ends the run as a cancelled file dialog, the target untouched.
    std::function<bool()> stopRequested{};
};

enum class ProgramOutcome {
    ConnectFailed,   // ConnectTarget failed (it told why)
    NoFileChosen,    // the file dialog was cancelled
    CommandFailed,   // 'P' could not be written
    Programmed,      // every page sent, final status 0
    TransferFailed,  // the Loading dialog ended with Cancel
};

struct ProgramResult {
    ProgramOutcome outcome = ProgramOutcome::NoFileChosen;
    CFileDataDlg::Ending ending = CFileDataDlg::Ending::None;
    int filesRefused = 0;        // chosen files that did not pass the checks
    bool logFailed = false;      // programmed, but the history log entry was lost
    bool journalFailed = false;  // the journal record of what was written could not be kept
};

ProgramResult ProgramTarget(OnlineProgramContext& ctx);

// What an on-line run needs once everything is chosen: the programmer (the
// console's current one, its target connected with the on-line product, power
// and ID code of the link's state) and the image already checked against that
// product's memory map.
struct OnlineProgramRequest {
    plink::Link& link;
    ConsoleState& console;  // also the file's path and title
    formats::PreparedImage image;
    std::string productText;  // the product as the dialog shows it
    TransferRunner transfer;
    bool& logHeaderWritten;
    std::function<std::tm()> localTime;  // the log's clock; local time when empty
    // The window's messages where the dialog shows them; kvz leaves it empty
    // and reports the outcome.
    std::function<void(const base::Message&)> show{};
};

struct OnlineProgramDone {
    Outcome outcome;
    ProgramOutcome kind = ProgramOutcome::CommandFailed;
    TransferEnding ending = TransferEnding::None;
    std::string logFailure;      // why the history log entry was lost; empty when kept
    std::string journalFailure;  // why the journal record was lost; empty when kept
};

// What the end of a Program that did not load says: "Programming is canceled.",
// and, when the operator did not cancel it, that the failure told before it
// stopped the run.
std::string ProgramNotDoneText(TransferEnding ending);

// The run from 'P' on: journal record, the transfer at the target's pace, the
// history log, and the reset that ends it.
OnlineProgramDone RunOnlineProgram(OnlineProgramRequest& request);

}  // namespace operations
