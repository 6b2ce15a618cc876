#pragma once
// kvz journal --rotate: the records the plant's database holds moved out of the
// journal into a dated archive beside it, so that the journal stays small and
// nobody moves it by hand (which the sender could only notice, not follow).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"

namespace journal_pg {

// "Orva Family Brisko Journal-20261218-054502.jsonl" beside the journal, `when` in UTC.
std::filesystem::path ArchivePath(const std::filesystem::path& journal,
                                  std::chrono::system_clock::time_point when);

struct RotateResult {
    bool ok = false;
    std::string why;                    // when not ok
    std::filesystem::path archive;      // empty when nothing was archived
    std::size_t archived = 0;           // records moved into the archive
    std::size_t waiting = 0;            // records left in the journal
    std::vector<std::string> warnings;  // the cursor not taken, lines that are no record
};

// Moves the journal's records up to the sent cursor (all of them when no database
// is named) into ArchivePath(journal, when), and leaves the rest in the journal,
// under the journal's lock and the sender's, so that no record is appended or sent
// meanwhile. The archive is written whole and synced first, an existing file of
// its name never replaced; then the journal is replaced by what waits; then the
// cursor is set to its start. A stop between any two steps loses no record: the
// cursor, naming the journal it belongs to, sends a replaced journal from its start.
RotateResult Rotate(const std::filesystem::path& journal, bool databaseNamed,
                    std::chrono::system_clock::time_point when, base::Clock& clock,
                    base::Duration patience = std::chrono::seconds(10));

}  // namespace journal_pg
