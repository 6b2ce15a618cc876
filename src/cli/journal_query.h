#pragma once
// What kvz journal, kvz stats and kvz report share: the filters of the records and
// the streaming read of the station's journal.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cli/command.h"
#include "journal/journal.h"

namespace cli {

using TimePoint = std::chrono::system_clock::time_point;

std::string Lower(std::string text);

struct Filter {
    std::optional<TimePoint> since, until;  // [since, until)
    std::optional<std::string> programmer, product, image, station;
    std::optional<std::string> job, board;  // a job by its name, a board by its ID
    bool failed = false;

    bool Matches(const journal::Record& r) const;
};

// "--since 2026-12-16" from midnight on; "--until 2026-12-16" up to the end of that
// day, a time given with it up to that time.
int TakeTimes(Context& ctx, const char* who, Filter& filter);
int TakeJobFilter(Context& ctx, const char* who, Filter& filter);

// Hands each record of the journal, its E.P.V digest filled in, to `each` as it is
// read: the journal is never held whole. False after saying why when the journal
// itself could not be read, so that no listing passes an unread journal off as an
// empty one.
[[nodiscard]] bool ReadJournal(Context& ctx, const char* who,
                               const std::function<void(journal::Record&)>& each);

}  // namespace cli
