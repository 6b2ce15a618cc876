#pragma once
// The station's production record: one JSON object per line in the data folder,
// one line per programmer and operation that wrote a programmer or a target. It
// answers which image went onto a board, on which station and programmer, when,
// and whether it passed. Lines are only ever appended, under the file's lock and
// synced; a line cut short by a power loss is skipped when read, never the rest.
// The ID code never enters a record.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace journal {

struct Image {
    std::string name;
    std::string sha256;  // 64 lower-case hex digits of the file's content; empty when not known
    std::uint64_t size = 0;
    std::uint32_t pages = 0;
    // The source's modify time as the load header carries it and the programmer's
    // store keeps it (StampText); empty when not known.
    std::string stamp;
};

// The 12 modify-time bytes of a load header as a record's stamp: the bytes as they
// are when all are printable ASCII ("261215093007"), else "0x" and 24 lower-case
// hex digits; the two forms never meet (12 and 26 characters).
std::string StampText(std::string_view bytes);

// The production job a record's operation ran from (`kvz ... --job`, the console's
// production mode): what answers "which job, which revision" for a board.
struct JobRef {
    std::string name, revision;
    std::string sha256;  // the job file's own digest, 64 lower-case hex digits
};

struct Record {
    std::string id;    // 32 lower-case hex digits from the kernel's random source
    std::string time;  // start, UTC, "2026-12-16T06:01:02.345Z"
    std::int64_t duration_ms = 0;
    std::string station, user, program, version;  // program: "kvz", "KVZ_V_200", "Tavik"
    int line = 0;                                 // the programmer's line number; 0 when not known
    std::string port_path, serial, product;
    std::string operation;  // "load", "epv", "program", "erase", "firmware", "selftest"
    std::optional<Image> image;
    int result_code = 0;  // 0: success
    std::string result_text;
    std::optional<JobRef> job;  // only for an operation run from a job
    std::string board;          // the board's own ID (its barcode); empty when not given
};

// One line, no line end; the fields in the order above, the image a nested object or null;
// "job" (an object) and "board" only when the record has them, so that a record
// without them reads as before.
std::string ToJson(const Record&);
// The record of one line; for a line that is not one, an Error whose `what` says why.
base::Result<Record> FromJson(std::string_view line);

// "Orva Family Brisko Journal.jsonl" in the data folder.
std::filesystem::path JournalPath(const std::filesystem::path& data_folder);

// Appends the record as one line under the journal's lock and syncs it. The journal
// is created 0600; a link, a non-regular file, a file of another user or one that
// others may read or write is refused. An Error naming the journal (or, when its
// lock could not be taken, the lock's own words) when the record could not be
// written whole.
base::Status Append(const std::filesystem::path& journal, const Record&);

// The sync Append waits for before a record counts as written (and, for a journal
// it creates, the folder's): fsync. A test puts its own in place to watch what is
// synced and when; returns the one it replaces.
using SyncFunction = int (*)(int fd);
SyncFunction ReplaceSync(SyncFunction sync);

struct ReadResult {
    std::vector<Record> records;
    std::vector<std::uint64_t> end_offsets;  // [i]: the byte just after record i's line end
    std::vector<std::string> warnings;       // lines skipped, the file refused
    // The journal itself could not be read (a link, a FIFO, a folder, a device, a
    // file others may change, a read error): the last warning says why, and the
    // records may be none or some.
    bool unreadable = false;
};
// The records from `from_offset` (the start of a line) on, at most `max_records`
// of them (the rest is read on from the last end offset). A missing journal has none.
ReadResult Read(const std::filesystem::path& journal, std::uint64_t from_offset = 0,
                std::size_t max_records = SIZE_MAX);

// A reader that takes each record as it is read, so that a journal of any length is
// read in memory of one line: the records and the warnings of skipped lines go to
// these instead of the result (which keeps only the warnings about the file itself).
struct RecordSink {
    // The record and the byte just after its line end.
    std::function<void(Record&&, std::uint64_t end_offset)> record;
    // A line skipped; when empty, the warning goes to the result.
    std::function<void(std::string warning)> warning;
    // When set, a line it declines is passed over unread (no record, no warning):
    // a reader that wants few of many records looks for them in the text first.
    std::function<bool(std::string_view line)> wanted;
};

// `"key":"value"` as ToJson writes that pair of a record: what RecordSink::wanted
// may look for in a line.
std::string JsonPair(std::string_view key, std::string_view value);
// At most `max_records` records are handed on.
ReadResult Read(const std::filesystem::path& journal, std::uint64_t from_offset,
                const RecordSink& sink, std::size_t max_records = SIZE_MAX);

// 32 lower-case hex digits from getrandom; empty when the kernel gave none.
std::string NewRecordId();
// "2026-12-16T06:01:02.345Z".
std::string FormatTime(std::chrono::system_clock::time_point);
// "2026-12-16", "2026-12-16T06:01", "...:02", "...:02.345", each with an optional
// "Z" (times are UTC); a space may stand for the "T". Nothing for any other text,
// nor for a time the system clock can not hold (before 1678 or after 2261).
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text);

// The login name of the user running the program ("uid N" when it has none).
std::string LoginName();
// The host name.
std::string HostName();

// The programs' version.
std::string ProgramVersion();

// Where a program keeps its records, and who it is.
struct Origin {
    std::filesystem::path folder;  // the data folder; empty: no records are kept
    std::string program;           // "kvz", "KVZ_V_200", "Tavik"
};

// The station's name: "Station" of section "Journal" in the settings file of the
// data folder ("Orva Family Brisko.ini"), else the host name.
inline constexpr const char* kStationSection = "Journal";
inline constexpr const char* kStationKey = "Station";
std::string StationName(const std::filesystem::path& folder);

// A record begun when an operation starts writing and appended when it ends: id,
// time, station, user, program, version and operation are filled in at the start,
// the duration on `clock` at the end.
class Entry {
public:
    Entry(Origin origin, std::string operation, base::Clock& clock);
    Record record;
    // Appends the record with its result; true when there is no journal to keep
    // (no folder). False with why in `error` when it could not be written.
    bool Finish(int code, std::string text, std::string* error);

private:
    Origin origin_;
    base::Clock& clock_;
    base::TimePoint start_;
};

}  // namespace journal
