#pragma once
// What of the journal the plant's database holds: the cursor file beside the
// journal ("... .sent"). Besides the offset it names the journal it belongs to
// (the file's inode and the id of its first record) and the record it points
// after, so that a journal replaced, rotated or moved away, or a damaged cursor,
// is noticed: that journal is then sent from its start, and the table's key makes
// a record sent again harmless. A cursor of an earlier program holds the offset
// alone; it is checked against the records it points between all the same.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace journal_pg {

struct SentCursor {
    std::uint64_t offset = 0;  // the byte after the last record the database holds
    // The journal it belongs to; nullopt in a cursor holding the offset alone.
    std::optional<std::uint64_t> inode;
    std::string first;  // the id of the journal's first record
    std::string last;   // the id of the record that ends at `offset`
};

// "Orva Family Brisko Journal.sent" beside "Orva Family Brisko Journal.jsonl".
std::filesystem::path CursorPath(const std::filesystem::path& journal);

// The cursor file; an offset of 0 when there is none yet, an Error when it can
// not be read or holds neither form.
base::Result<SentCursor> ReadSentCursor(const std::filesystem::path& cursor);
// Its offset alone, unchecked.
base::Result<std::uint64_t> ReadCursor(const std::filesystem::path& cursor);

// Replaces the cursor file (0600, synced, renamed into place) with `offset` of the
// journal beside it, naming that journal and the record that ends there. When
// `expectedLast` is given and another record (or none) ends there, the journal is
// not the one that was sent from: the cursor is set to its start instead.
base::Status WriteCursor(const std::filesystem::path& cursor, std::uint64_t offset,
                         const std::string& expectedLast = {});

// The offset of `cursor` when it holds for `journal`: it names this journal (when
// it names one) and sits right after a whole record, the one it names. Otherwise
// 0, with why in `why`.
std::uint64_t CheckedOffset(const std::filesystem::path& journal, const SentCursor& cursor,
                            std::string* why);
// The same for the journal open on `fd`.
std::uint64_t CheckedOffset(int fd, const SentCursor& cursor, std::string* why);

// Where the records that wait start: the cursor read and checked, else 0 with a
// warning in `warnings` saying why the whole journal goes.
std::uint64_t WaitingFrom(const std::filesystem::path& journal, std::vector<std::string>* warnings);

}  // namespace journal_pg
