#pragma once
// The history log "Orva Family Brisko History.log": appended text, created at
// start-up and never by the operations that write entries to it.
#include <chrono>
#include <ctime>
#include <string>

#include "base/clock.h"

namespace operations {

// How long an entry waits for another program's entry: an append holds the log's
// lock for milliseconds.
inline constexpr base::Duration kHistoryLogPatience = std::chrono::seconds(5);

// Appends `text` at the end of the log, which is opened for writing without being
// created; false when it can not be opened or written (a full disk), with the
// system's reason in `why` when given. Each "\n" goes out as CR LF, the line end
// the log has always had. The append holds the log's lock (base::FileLock), so the
// entries of two programs never interleave; waited for on `clock` (the steady clock
// when none) within kHistoryLogPatience.
bool AppendHistoryLog(const std::string& path, const std::string& text, std::string* why = nullptr,
                      base::Clock* clock = nullptr);

// True when the log can be opened for writing (and so an entry will be kept).
bool HistoryLogWritable(const std::string& path, std::string* why = nullptr);

// What the operator is told when an entry could not be written: the log is the
// record of what was done, so its loss is never silent. `what` says what the
// entry was about, "The load" or "The E.P.V run".
std::string HistoryLogFailureText(const std::string& path, const std::string& why,
                                  const std::string& what);

// "\n2026-03-14, 09:05:00  Operation: " and the operation's name: the head of an entry.
std::string LogEntryHead(const std::tm& when, const char* operation);

std::tm LocalTimeNow();

}  // namespace operations
