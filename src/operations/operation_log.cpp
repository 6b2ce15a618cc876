/*
 * Formats one history log entry and appends it if the settings ask for it. LogOperation wraps
 * WriteOperationLog with a message box for failures, and WriteOperationLog gets its text from
 * OperationLogText. The caller owns the flag that tells whether the date line is already in the
 * log.
 */
#include "operations/operation_log.h"

#include "base/ini_file.h"
#include "formats/mcu_file.h"
#include "operations/console_state.h"
#include "operations/history_log.h"
#include "ui/host.h"

namespace operations {

std::string OperationLogText(const OperationLogEntry& entry, bool dateLine, bool withId,
                             const std::tm& now) {
    std::string text;
    if (dateLine) text += LogEntryHead(now, entry.operation.c_str()) + "\n";
    text += "No." + entry.programmerSn + " | " + formats::PadField(entry.productText, 12) + " | " +
            formats::PadNameField(entry.fileName, 16) + ".mot | " + entry.result;
    if (withId) text += " | ID code: " + entry.loadedIdText;
    text += "\n";
    return text;
}

LogWrite WriteOperationLog(const ConsoleState& console, const OperationLogEntry& entry,
                           bool& logHeaderWritten, const std::tm& now, std::string* why,
                           base::Clock* clock) {
    const std::string settings = console.PathOf(kSettingsFile);
    // Read anew for each entry, so a changed setting counts from the next one. A missing value or
    // anything but exactly "1" means no log.
    if (base::GetProfileString(settings, kLogSection, kAutoSaveLog) != "1")
        return LogWrite::NotAsked;
    const bool withId = base::GetProfileString(settings, kLogSection, kAutoSaveId) == "1";
    const std::string text = OperationLogText(entry, !logHeaderWritten, withId, now);
    if (!AppendHistoryLog(console.PathOf(kHistoryLogFile), text, why, clock))
        return LogWrite::Failed;
    // Set only after a successful append: if the first entry fails, the next one still brings the
    // date line.
    logHeaderWritten = true;
    return LogWrite::Written;
}

bool LogOperation(ui::Host& host, const ConsoleState& console, const OperationLogEntry& entry,
                  bool& logHeaderWritten, const std::function<std::tm()>& localTime,
                  const char* what) {
    std::string why;
    // NotAsked also returns true, so false means strictly that a wanted entry was lost.
    if (WriteOperationLog(console, entry, logHeaderWritten,
                          localTime ? localTime() : LocalTimeNow(), &why,
                          &host.clock()) != LogWrite::Failed) {
        return true;
    }
    host.MessageBox(
        base::ErrorBox(HistoryLogFailureText(console.PathOf(kHistoryLogFile), why, what)));
    return false;
}

}  // namespace operations
