#pragma once
// Entries of the history log written by the single operations: a date and
// operation line once per opening of the Single Operation dialog, then one line
// per successful load or program run.
#include <ctime>
#include <functional>
#include <string>

#include "base/clock.h"

namespace operations {
struct ConsoleState;
}
namespace ui {
class Host;
}

namespace operations {

struct OperationLogEntry {
    std::string operation;     // "Off-line Load", "On-line Program"
    std::string programmerSn;  // the SN column of the programmer's line, "01"
    std::string productText;   // as the Single Operation dialog shows it
    std::string fileName;      // the file's title
    std::string result;        // "Load successfully", "Program successfully"
    std::string loadedIdText;  // ID code bytes found in the pages sent
};

// The text of an entry with "\n" line ends: the date line first when `dateLine`,
// the ID code when `withId`.
std::string OperationLogText(const OperationLogEntry& entry, bool dateLine, bool withId,
                             const std::tm& now);

enum class LogWrite {
    NotAsked,  // "Auto save log" is not "1"
    Written,
    Failed,  // the log could not be opened or written; `why` says why
};

// Appends the entry to the history log when INI "Auto save log" is "1" (the ID
// code when "Auto save ID" is "1"). The date line goes
// before the first entry while `logHeaderWritten` is false, which it then sets
// once the entry is written.
LogWrite WriteOperationLog(const ConsoleState& console, const OperationLogEntry& entry,
                           bool& logHeaderWritten, const std::tm& now, std::string* why = nullptr,
                           base::Clock* clock = nullptr);

// WriteOperationLog at `localTime` (local time when empty); when the log could
// not be written, tells the operator that `what` ("The load") is not recorded
// and returns false. The operation's own result stands either way.
bool LogOperation(ui::Host& host, const ConsoleState& console, const OperationLogEntry& entry,
                  bool& logHeaderWritten, const std::function<std::tm()>& localTime,
                  const char* what);

}  // namespace operations
