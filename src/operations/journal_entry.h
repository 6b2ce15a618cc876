#pragma once
// The journal records of the single operations and the gang run: begun on the
// console's current programmer, finished with the result, and a record that could
// not be written told to the operator. The operation's own result stands either way.
#include <string>

#include "base/clock.h"
#include "formats/page_image.h"
#include "journal/journal.h"
#include "operations/console_state.h"
#include "operations/file_data_dlg.h"
#include "ui/host.h"

namespace operations {

// A record of `operation` ("load", "program", "erase") on the current programmer:
// its line, serial number and port.
journal::Entry BeginRecord(const ConsoleState& console, const char* operation, base::Clock& clock);

// The S-record file behind a prepared page image: name, SHA-256 of its content,
// size, page count and the modify time its load header carries.
journal::Image ImageOf(const std::string& path, const formats::PreparedImage& prepared);

// A product name without the blanks that pad it.
std::string TrimProduct(const std::string& name);

// The result text of a Loading dialog that ended without OK.
const char* EndingText(CFileDataDlg::Ending ending);

// What the operator is told when a record is lost: `what` ("The load") was done.
std::string JournalFailureText(const std::string& what, const std::string& why);

// Finishes the record; when it could not be written, tells the operator and
// returns false.
bool FinishRecord(ui::Host& host, journal::Entry& entry, int code, std::string text,
                  const char* what);

}  // namespace operations
