#pragma once
// The history log "Orva Family Brisko History.log": appended text, created at
// start-up and never by the operations that write entries to it.
#include <ctime>
#include <string>

namespace console {

// Appends `text` at the end of the log, which is opened for writing without being
// created; false, writing nothing, when it can not be opened. Each "\n" goes out
// as CR LF, the line end the log has always had.
bool AppendHistoryLog(const std::string& path, const std::string& text);

// True when the log can be opened for writing (and so an entry will be kept).
bool HistoryLogWritable(const std::string& path);

// "\n2026-03-14, 09:05:00  Operation: " and the operation's name: the head of an entry.
std::string LogEntryHead(const std::tm& when, const char* operation);

std::tm LocalTimeNow();

}  // namespace console
