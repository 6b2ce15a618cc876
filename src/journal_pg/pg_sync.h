#pragma once
// The plant's database: the station's journal copied, record by record and in
// journal order, into one PostgreSQL table that every station of the plant sends
// to. The journal stays the source of truth: a record counts as sent only after
// the database committed it, and the cursor file beside the journal ("... .sent")
// holds the byte offset up to which that is so (sent_cursor.h). A record sent twice is stored once
// (its id is the table's key), so a send cut short anywhere is simply repeated.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "journal/journal.h"
#include "journal_pg/sent_cursor.h"

namespace journal_pg {

// The connection string: this variable, else Database= in [Journal] of the
// settings file. It never carries the password: libpq takes that from
// ~/.pgpass, PGPASSFILE or PGPASSWORD.
inline constexpr const char* kDatabaseVariable = "BRISKO_JOURNAL_DB";
inline constexpr const char* kJournalSection = "Journal";
inline constexpr const char* kDatabaseKey = "Database";
inline constexpr const char* kTable = "brisko_journal";

struct DatabaseChoice {
    std::string conninfo;  // empty: no database named
    std::string source;    // where it was named, for messages
};
// The environment wins over the settings file; an empty variable counts as unset.
DatabaseChoice ChooseDatabase(const std::filesystem::path& settingsFile);

// An Error saying why the connection string must not be used: it does not parse,
// or it carries a password (password=..., or user:password@ in a URI).
base::Status WhyRefused(const std::string& conninfo);
// The server, database and user the string names, for messages; never the password.
std::string Describe(const std::string& conninfo);
// `text` (libpq's words, or anything built from the connection string) with every
// piece of a password the string may hold blotted out: user:password@ of a URI,
// password=... of either form, quoted or not, percent-escaped or not, and any run
// of three or more of its characters, since libpq may quote a part of it (a bad
// percent escape, a password taken for a port).
std::string Redacted(std::string text, const std::string& conninfo);

// "Orva Family Brisko Journal.refused.jsonl" beside the journal: the records the
// table does not take, set aside so that those after them go on. One line each:
// {"set_aside": time, "why": ..., "record": the journal's record}; 0600.
std::filesystem::path RefusedPath(const std::filesystem::path& journal);
// Why the table can not hold `record` as it stands (a number beyond its column,
// the year 0000, a NUL in a text); "" when it fits.
std::string WhyUnfit(const journal::Record& record);
// The records kept in the refused file; 0 when there is none.
std::size_t CountRefused(const std::filesystem::path& journal);

// The table, its indexes and the view brisko_runs (E.P.V lines with the SHA-256
// of the load that filled the store), created when the table is missing.
extern const char* const kSchema;

struct SyncOptions {
    int connectTimeoutSeconds = 10;  // overrides the connection string's own
    // false: nothing waiting means no connection at all (after an operation);
    // true: the database is reached and its table made even so (kvz journal --sync).
    bool connectWhenNothingWaits = true;
    std::size_t batchSize = 5000;  // records per transaction
    // How long to wait for another sender of the same journal to finish.
    base::Duration lockPatience = std::chrono::seconds(10);
    // The whole send, connecting included, ends within this time (zero: no
    // bound); what is left waits for the next send.
    std::chrono::milliseconds timeLimit{0};
    // false: one INSERT per record (the way of a table without temporary tables).
    bool copy = true;
    std::string program = "kvz";  // shown to the server as the application name
    // Seams for the tests that break the connection at a given point of a batch.
    std::function<void(std::size_t batch)> beforeCommit;
    std::function<void(std::size_t batch)> afterCommit;
};

enum class SyncOutcome {
    NoDatabase,   // no connection string named: nothing to do
    Refused,      // the connection string is refused (a password in it, does not parse)
    Busy,         // another sender of this journal held it for the whole patience
    Unreachable,  // no connection to the server
    Failed,       // connected, but a batch, the schema or the cursor failed
    OutOfTime,    // the time limit ended the send; what was committed stays
    Done          // everything that waited is committed or set aside
};

struct SetAside {
    std::string id, why;
};

struct SyncResult {
    SyncOutcome outcome = SyncOutcome::NoDatabase;
    std::size_t stored = 0;             // records committed as new rows in this run
    std::size_t alreadyThere = 0;       // records committed that the table held already
    std::size_t waiting = 0;            // records still waiting after this run
    std::vector<SetAside> setAside;     // records the table refused in this run
    std::size_t refusedKept = 0;        // records in the refused file after this run
    std::vector<std::string> warnings;  // lines of the journal skipped
    std::string why;                    // for every outcome but Done and NoDatabase
    std::string database;               // Describe() of the connection string
};

// Sends what waits in `journal` to the database `conninfo` names, in journal
// order, one transaction per batch; the cursor moves after each COMMIT.
SyncResult Sync(const std::filesystem::path& journal, const std::string& conninfo,
                base::Clock& clock, const SyncOptions& options = {});

// The journal's records that wait to be sent (by the cursor); the cursor's Error
// when it can not be read.
base::Result<std::size_t> CountWaiting(const std::filesystem::path& journal);

}  // namespace journal_pg
