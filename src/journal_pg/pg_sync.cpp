#include "journal_pg/pg_sync.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/file_lock.h"
#include "base/ini_file.h"
#include "base/safe_file.h"
#include "journal/journal.h"
#include "journal_pg/libpq.h"

namespace journal_pg {

const char* const kSchema = R"(CREATE TABLE IF NOT EXISTS brisko_journal (
    id           text PRIMARY KEY,
    time         timestamptz NOT NULL,
    duration_ms  bigint NOT NULL,
    station      text NOT NULL,
    user_name    text NOT NULL,
    program      text NOT NULL,
    version      text NOT NULL,
    line         integer NOT NULL,
    port_path    text NOT NULL,
    serial       text NOT NULL,
    product      text NOT NULL,
    operation    text NOT NULL,
    image_name   text,
    image_sha256 text,
    image_size   bigint,
    image_pages  integer,
    image_stamp  text,
    result_code  integer NOT NULL,
    result_text  text NOT NULL,
    received     timestamptz NOT NULL DEFAULT now()
);
-- A table made by an earlier program gets the column as well.
ALTER TABLE brisko_journal ADD COLUMN IF NOT EXISTS image_stamp text;
CREATE INDEX IF NOT EXISTS brisko_journal_time ON brisko_journal (time);
CREATE INDEX IF NOT EXISTS brisko_journal_image ON brisko_journal (image_sha256, time);
CREATE INDEX IF NOT EXISTS brisko_journal_programmer ON brisko_journal (station, line, time);
CREATE INDEX IF NOT EXISTS brisko_journal_serial ON brisko_journal (serial, time);
-- Every record, an E.P.V line with the SHA-256 of what its programmer's store
-- holds: the last load on that station and programmer before it, when that load
-- succeeded with the same file title (the store keeps 16 characters), size, pages
-- and stamp (where both have one), and no self-test erased the store since.
-- image_stamp comes last: a view is replaced only with its columns kept in place.
CREATE OR REPLACE VIEW brisko_runs AS
SELECT j.id, j.time, j.duration_ms, j.station, j.user_name, j.program, j.version, j.line,
       j.port_path, j.serial, j.product, j.operation, j.image_name,
       CASE WHEN j.operation = 'epv' AND coalesce(j.image_sha256, '') = '' THEN (
           SELECT CASE WHEN s.operation = 'load' AND s.result_code = 0
                        AND s.image_size = j.image_size AND s.image_pages = j.image_pages
                        AND (coalesce(s.image_stamp, '') = '' OR coalesce(j.image_stamp, '') = ''
                             OR s.image_stamp = j.image_stamp)
                        AND left(regexp_replace(s.image_name, '(.)\.[^.]*$', '\1'), 16)
                            = regexp_replace(rtrim(j.image_name), '(.)\.[^.]*$', '\1')
                       THEN s.image_sha256 END
           FROM brisko_journal s
           WHERE s.station = j.station AND s.serial = j.serial AND s.serial <> ''
             AND s.operation IN ('load', 'selftest') AND s.time < j.time
           ORDER BY s.time DESC LIMIT 1)
       ELSE j.image_sha256 END AS image_sha256,
       j.image_size, j.image_pages, j.result_code, j.result_text, j.received, j.image_stamp
FROM brisko_journal j;
)";

namespace {

// Stations that make the table at the same moment take turns (CREATE ... IF NOT
// EXISTS alone races on the catalog).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7318041766021)";

constexpr const char* kInsert =
    "INSERT INTO brisko_journal (id, time, duration_ms, station, user_name, program, version,"
    " line, port_path, serial, product, operation, image_name, image_sha256, image_size,"
    " image_pages, image_stamp, result_code, result_text)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,"
    " $19)"
    " ON CONFLICT (id) DO NOTHING";

// libpq, loaded before anything below runs: by Parse, and at the start of Sync.
const Libpq& Pq() {
    return *LoadLibpq().value();
}

struct ConnCloser {
    void operator()(PGconn* c) const { Pq().PQfinish(c); }
};
struct ResultCloser {
    void operator()(PGresult* r) const { Pq().PQclear(r); }
};
struct OptionsCloser {
    void operator()(PQconninfoOption* o) const { Pq().PQconninfoFree(o); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultCloser>;
using Options = std::unique_ptr<PQconninfoOption, OptionsCloser>;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// libpq's words, with the connection string itself blotted out where a parse
// error quotes it (a URI may hold a password).
std::string Scrubbed(std::string message, const std::string& conninfo) {
    if (!conninfo.empty()) {
        for (std::size_t at = message.find(conninfo); at != std::string::npos;
             at = message.find(conninfo, at)) {
            message.replace(at, conninfo.size(), "...");
        }
    }
    return Trimmed(std::move(message));
}

base::Result<Options> Parse(const std::string& conninfo) {
    if (const auto libpq = LoadLibpq(); !libpq) return libpq.error();
    char* error = nullptr;
    Options options(Pq().PQconninfoParse(conninfo.c_str(), &error));
    if (!options) {
        const std::string why = "the connection string can not be read" +
                                (error ? ": " + Scrubbed(error, conninfo) : std::string());
        if (error) Pq().PQfreemem(error);
        return base::Error{base::ErrorKind::kBadContent, {}, 0, why};
    }
    return options;
}

std::string ValueOf(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (std::strcmp(o->keyword, keyword) == 0 && o->val) return o->val;
    }
    return {};
}

std::string ErrorOf(PGconn* conn) {
    return Trimmed(Pq().PQerrorMessage(conn));
}

// Whether a failed command lost the connection (server gone, backend ended, network
// down) rather than being refused by the server: libpq's own errors carry no
// SQLSTATE, a server going down says class 08 or 57P (57014, a statement that ran
// out of time, is the server refusing).
bool ConnectionLost(PGconn* conn, const PGresult* result) {
    if (Pq().PQstatus(conn) != CONNECTION_OK || !result) return true;
    const char* state = Pq().PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return !state || std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P", 3) == 0;
}

// Runs one command that returns no rows; false with the server's words, and
// `lost` set when the connection is gone.
bool Exec(PGconn* conn, const char* sql, std::string* why, bool* lost = nullptr) {
    Result result(Pq().PQexec(conn, sql));
    const ExecStatusType status = Pq().PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    *why = ErrorOf(conn);
    if (why->empty()) *why = Pq().PQresStatus(status);
    if (lost) *lost = ConnectionLost(conn, result.get());
    return false;
}

bool EnsureSchema(PGconn* conn, std::string* why, bool* lost) {
    // A station allowed only to insert finds the table made already. A table and
    // view of an earlier program lack image_stamp: the schema brings them up to date.
    Result found(
        Pq().PQexec(conn,
                    "SELECT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = "
                    "to_regclass('brisko_journal') AND attname = 'image_stamp' AND NOT "
                    "attisdropped) AND EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = "
                    "to_regclass('brisko_runs') AND attname = 'image_stamp')"));
    if (Pq().PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
        *why = "can not look for the table brisko_journal: " + ErrorOf(conn);
        *lost = ConnectionLost(conn, found.get());
        return false;
    }
    if (Pq().PQntuples(found.get()) == 1 &&
        std::strcmp(Pq().PQgetvalue(found.get(), 0, 0), "t") == 0)
        return true;
    std::string error;
    if (!Exec(conn, "BEGIN", &error, lost) || !Exec(conn, kSchemaLock, &error, lost) ||
        !Exec(conn, kSchema, &error, lost) || !Exec(conn, "COMMIT", &error, lost)) {
        *why = "can not create the table brisko_journal: " + error;
        (void)Exec(conn, "ROLLBACK", &error);  // the failure above is what is reported
        return false;
    }
    return true;
}

Conn Connect(const std::string& conninfo, const SyncOptions& options) {
    const std::string timeout = std::to_string(options.connectTimeoutSeconds);
    const std::string application = "brisko journal " + options.program;
    // Processed in order, the last value of a keyword winning: the connection
    // string may set the keep-alives and the server options, never the connect
    // time-out. A server that answers but holds a statement (a table locked by
    // hand) ends it after 15 s, so that no program waits on it for ever.
    const char* keywords[] = {"fallback_application_name",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "options",
                              "dbname",
                              "connect_timeout",
                              nullptr};
    const char* values[] = {application.c_str(),
                            "10",
                            "5",
                            "3",
                            "30000",
                            "-c statement_timeout=15000",
                            conninfo.c_str(),
                            timeout.c_str(),
                            nullptr};
    Conn conn(Pq().PQconnectdbParams(keywords, values, 1));
    // The server's notices ("terminating connection ...") are no news to the
    // operator: what failed is reported with the outcome.
    if (conn)
        Pq().PQsetNoticeProcessor(
            conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

struct Params {
    std::string time, duration, line, size, pages, result;
    const char* values[19] = {};
};

void Bind(const journal::Record& r, Params& p) {
    p.duration = std::to_string(r.duration_ms);
    p.line = std::to_string(r.line);
    p.result = std::to_string(r.result_code);
    const char** v = p.values;
    v[0] = r.id.c_str();
    v[1] = r.time.c_str();
    v[2] = p.duration.c_str();
    v[3] = r.station.c_str();
    v[4] = r.user.c_str();
    v[5] = r.program.c_str();
    v[6] = r.version.c_str();
    v[7] = p.line.c_str();
    v[8] = r.port_path.c_str();
    v[9] = r.serial.c_str();
    v[10] = r.product.c_str();
    v[11] = r.operation.c_str();
    if (r.image) {
        p.size = std::to_string(r.image->size);
        p.pages = std::to_string(r.image->pages);
        v[12] = r.image->name.c_str();
        v[13] = r.image->sha256.c_str();
        v[14] = p.size.c_str();
        v[15] = p.pages.c_str();
        v[16] = r.image->stamp.empty() ? nullptr : r.image->stamp.c_str();  // NULL: not known
    } else {
        v[12] = v[13] = v[14] = v[15] = v[16] = nullptr;  // NULL: no image
    }
    v[17] = p.result.c_str();
    v[18] = r.result_text.c_str();
}

}  // namespace

DatabaseChoice ChooseDatabase(const std::filesystem::path& settingsFile) {
    if (const char* variable = std::getenv(kDatabaseVariable); variable && *variable)
        return {variable, std::string("the environment variable ") + kDatabaseVariable};
    // Longer than the console's 128-character buffer: a connection string may be.
    std::string value =
        base::GetProfileString(settingsFile, kJournalSection, kDatabaseKey, "", 4096);
    if (value.empty()) return {};
    return {value, std::string(kDatabaseKey) + "= in [" + kJournalSection + "] of " +
                       settingsFile.string()};
}

base::Status WhyRefused(const std::string& conninfo) {
    const auto options = Parse(conninfo);
    if (!options) return options.error();
    if (!ValueOf(options->get(), "password").empty()) {
        return base::Error{
            base::ErrorKind::kRefused,
            {},
            0,
            "the connection string holds a password; it is not used: put the password "
            "in ~/.pgpass (or the file PGPASSFILE names) or in PGPASSWORD instead"};
    }
    return base::Ok();
}

std::string Describe(const std::string& conninfo) {
    const auto options = Parse(conninfo);
    if (!options) return "(a connection string that can not be read)";
    std::string text;
    for (const char* keyword : {"host", "hostaddr", "port", "dbname", "user"}) {
        const std::string value = ValueOf(options->get(), keyword);
        if (value.empty()) continue;
        if (!text.empty()) text += ' ';
        text += std::string(keyword) + '=' + value;
    }
    return text.empty() ? "(libpq's defaults)" : text;
}

std::filesystem::path CursorPath(const std::filesystem::path& journal) {
    std::filesystem::path cursor = journal;
    cursor.replace_extension(".sent");
    return cursor;
}

// The operators' sentences put the file inside the text: `file` stays empty.
base::Result<std::uint64_t> ReadCursor(const std::filesystem::path& cursor) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(cursor, ec))) return 0;
    std::string error;
    std::FILE* file = base::OpenPrivateFile(cursor.string(), &error);
    if (!file) {
        return base::Error{
            base::ErrorKind::kCannotOpen, {}, 0, "can not read " + cursor.string() + ": " + error};
    }
    char buffer[64] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    std::string_view text(buffer, got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::uint64_t offset = 0;
    const auto [end, ec2] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (text.empty() || ec2 != std::errc() || end != text.data() + text.size()) {
        return base::Error{base::ErrorKind::kBadContent,
                           {},
                           0,
                           cursor.string() + " does not hold an offset of the journal"};
    }
    return offset;
}

base::Status WriteCursor(const std::filesystem::path& cursor, std::uint64_t offset) {
    std::string error;
    base::ReplaceOptions options;
    options.privateFile = true;
    if (!base::ReplaceFileContent(cursor.string(), std::to_string(offset) + "\n", options,
                                  &error)) {
        return base::Error{base::ErrorKind::kWriteFailed,
                           {},
                           0,
                           "can not write " + cursor.string() + ": " + error};
    }
    return base::Ok();
}

base::Result<std::size_t> CountWaiting(const std::filesystem::path& journal) {
    const auto offset = ReadCursor(CursorPath(journal));
    if (!offset) return offset.error();
    std::error_code ec;
    const auto size = std::filesystem::file_size(journal, ec);
    return journal::Read(journal, !ec && *offset <= size ? *offset : 0).records.size();
}

SyncResult Sync(const std::filesystem::path& journal, const std::string& conninfo,
                base::Clock& clock, const SyncOptions& options) {
    SyncResult r;
    if (conninfo.empty()) return r;
    if (const auto libpq = LoadLibpq(); !libpq) {
        // The client is missing: nothing is sent, and the records wait for it.
        r.why = libpq.error().Message();
        r.waiting = CountWaiting(journal).value_or(0);
        r.database = "its connection string unread without libpq";
        r.outcome = r.waiting == 0 && !options.connectWhenNothingWaits ? SyncOutcome::Done
                                                                       : SyncOutcome::Failed;
        return r;
    }
    r.database = Describe(conninfo);
    if (const base::Status usable = WhyRefused(conninfo); !usable) {
        r.why = usable.error().Message();
        r.outcome = SyncOutcome::Refused;
        return r;
    }
    // One sender of a journal at a time: two would send the same records (harmless)
    // and could move the cursor back (a later send of records sent already).
    const std::filesystem::path cursor = CursorPath(journal);
    base::FileLock lock;
    bool busy = false;
    if (!lock.Lock(cursor.string(), clock, options.lockPatience, &r.why, &busy)) {
        r.outcome = busy ? SyncOutcome::Busy : SyncOutcome::Failed;
        return r;
    }
    base::Result<std::uint64_t> offset = ReadCursor(cursor);
    if (!offset) {
        // Sending again what was sent costs nothing but time; a cursor that can
        // not be written stops the send at its first batch.
        r.warnings.push_back(offset.error().Message() + "; sending the whole journal");
        offset = std::uint64_t{0};
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(journal, ec);
    if (!ec && *offset > size) {
        // A journal that is shorter than what was sent is another journal: all of
        // it goes, and what the table holds already is stored once.
        r.warnings.push_back(cursor.string() + " is past the end of the journal; sending it all");
        offset = 0;
    }
    journal::ReadResult read = journal::Read(journal, *offset);
    r.warnings.insert(r.warnings.end(), read.warnings.begin(), read.warnings.end());
    r.waiting = read.records.size();
    if (read.records.empty() && !options.connectWhenNothingWaits) {
        r.outcome = SyncOutcome::Done;
        return r;
    }

    Conn conn = Connect(conninfo, options);
    if (!conn || Pq().PQstatus(conn.get()) != CONNECTION_OK) {
        r.why = conn ? ErrorOf(conn.get()) : "out of memory";
        r.outcome = SyncOutcome::Unreachable;
        return r;
    }
    if (bool lost = false; !EnsureSchema(conn.get(), &r.why, &lost)) {
        r.outcome = lost ? SyncOutcome::Unreachable : SyncOutcome::Failed;
        return r;
    }
    // A connection lost is a server or network gone, not a fault of the records.
    auto fail = [&](std::string why, bool lost) {
        r.why = std::move(why);
        r.outcome = lost ? SyncOutcome::Unreachable : SyncOutcome::Failed;
        return r;
    };
    Result prepared(Pq().PQprepare(conn.get(), "brisko_insert", kInsert, 19, nullptr));
    if (Pq().PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        return fail("can not prepare the insert: " + ErrorOf(conn.get()),
                    ConnectionLost(conn.get(), prepared.get()));
    }

    const std::size_t batchSize = options.batchSize ? options.batchSize : 1;
    std::size_t batch = 0;
    for (std::size_t first = 0; first < read.records.size(); first += batchSize, ++batch) {
        const std::size_t last = std::min(read.records.size(), first + batchSize);
        std::string why;
        bool lost = false;
        if (!Exec(conn.get(), "BEGIN", &why, &lost)) return fail(why, lost);
        std::size_t stored = 0;
        for (std::size_t i = first; i < last; ++i) {
            Params p;
            Bind(read.records[i], p);
            Result done(Pq().PQexecPrepared(conn.get(), "brisko_insert", 19, p.values, nullptr,
                                            nullptr, 0));
            if (Pq().PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
                why = "record " + read.records[i].id + " was not stored: " + ErrorOf(conn.get());
                lost = ConnectionLost(conn.get(), done.get());
                std::string ignored;  // the failure above is what is reported
                (void)Exec(conn.get(), "ROLLBACK", &ignored);
                return fail(why, lost);
            }
            if (std::strcmp(Pq().PQcmdTuples(done.get()), "1") == 0) ++stored;
        }
        if (options.beforeCommit) options.beforeCommit(batch);
        Result commit(Pq().PQexec(conn.get(), "COMMIT"));
        // A transaction that failed on the way ends with COMMIT answered "ROLLBACK".
        if (Pq().PQresultStatus(commit.get()) != PGRES_COMMAND_OK ||
            std::strcmp(Pq().PQcmdStatus(commit.get()), "COMMIT") != 0) {
            const bool refused = Pq().PQresultStatus(commit.get()) == PGRES_COMMAND_OK;
            return fail("the batch was not committed: " + ErrorOf(conn.get()),
                        !refused && ConnectionLost(conn.get(), commit.get()));
        }
        r.stored += stored;
        r.alreadyThere += (last - first) - stored;
        r.waiting -= last - first;
        if (const base::Status moved = WriteCursor(cursor, read.end_offsets[last - 1]); !moved) {
            // Committed all the same: the next send finds these rows there.
            r.why = moved.error().Message();
            r.outcome = SyncOutcome::Failed;
            return r;
        }
        if (options.afterCommit) options.afterCommit(batch);
    }
    r.outcome = SyncOutcome::Done;
    return r;
}

}  // namespace journal_pg
