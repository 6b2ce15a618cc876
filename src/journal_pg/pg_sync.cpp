#include "journal_pg/pg_sync.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "base/file_lock.h"
#include "base/ini_file.h"
#include "base/safe_file.h"
#include "journal/journal.h"
#include "journal_pg/libpq.h"

#include <nlohmann/json.hpp>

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
-- A table made by an earlier program gets the columns as well.
ALTER TABLE brisko_journal ADD COLUMN IF NOT EXISTS image_stamp text;
ALTER TABLE brisko_journal ADD COLUMN IF NOT EXISTS job_name text;
ALTER TABLE brisko_journal ADD COLUMN IF NOT EXISTS job_revision text;
ALTER TABLE brisko_journal ADD COLUMN IF NOT EXISTS job_sha256 text;
ALTER TABLE brisko_journal ADD COLUMN IF NOT EXISTS board_id text;
CREATE INDEX IF NOT EXISTS brisko_journal_board ON brisko_journal (board_id, time);
CREATE INDEX IF NOT EXISTS brisko_journal_job ON brisko_journal (job_name, time);
CREATE INDEX IF NOT EXISTS brisko_journal_time ON brisko_journal (time);
CREATE INDEX IF NOT EXISTS brisko_journal_image ON brisko_journal (image_sha256, time);
CREATE INDEX IF NOT EXISTS brisko_journal_programmer ON brisko_journal (station, line, time);
CREATE INDEX IF NOT EXISTS brisko_journal_serial ON brisko_journal (serial, time);
-- Every record, an E.P.V line with the SHA-256 of what its programmer's store
-- holds: the last load on that station and programmer before it, when that load
-- succeeded with the same file title (the store keeps 16 characters), size, pages
-- and stamp (where both have one), and no self-test erased the store since.
-- Later columns come last: a view is replaced only with its columns kept in place.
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
       j.image_size, j.image_pages, j.result_code, j.result_text, j.received, j.image_stamp,
       j.job_name, j.job_revision, j.job_sha256, j.board_id
FROM brisko_journal j;
)";

namespace {

using Json = nlohmann::ordered_json;

// Stations that make the table at the same moment take turns (CREATE ... IF NOT
// EXISTS alone races on the catalog).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7318041766021)";

constexpr const char* kInsert =
    "INSERT INTO brisko_journal (id, time, duration_ms, station, user_name, program, version,"
    " line, port_path, serial, product, operation, image_name, image_sha256, image_size,"
    " image_pages, image_stamp, result_code, result_text, job_name, job_revision, job_sha256,"
    " board_id)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,"
    " $19, $20, $21, $22, $23)"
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

std::string PercentDecoded(const std::string& text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Every form in which the string may carry a password, read by hand: libpq can
// not be asked about a string it does not parse, and it reads a broken URI
// otherwise than its writer meant (a password with a '/' becomes a port).
std::vector<std::string> Secrets(const std::string& conninfo) {
    std::vector<std::string> found;
    auto add = [&](const std::string& value) {
        if (value.empty()) return;
        found.push_back(value);
        if (const std::string decoded = PercentDecoded(value); decoded != value)
            found.push_back(decoded);
    };
    // URI: user:password@ before the last '@'.
    if (const std::size_t scheme = conninfo.find("://"); scheme != std::string::npos) {
        const std::size_t from = scheme + 3;
        const std::size_t at = conninfo.rfind('@');
        if (at != std::string::npos && at > from) {
            const std::string user = conninfo.substr(from, at - from);
            if (const std::size_t colon = user.find(':'); colon != std::string::npos)
                add(user.substr(colon + 1));
        }
    }
    // password=..., as a keyword or a URI parameter, in any case, spaces around '='.
    constexpr std::string_view kKey = "password";
    for (std::size_t at = 0; at + kKey.size() <= conninfo.size(); ++at) {
        if (!SameLetters(std::string_view(conninfo).substr(at, kKey.size()), kKey)) continue;
        std::size_t i = at + kKey.size();
        while (i < conninfo.size() && std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
        if (i >= conninfo.size() || conninfo[i] != '=') continue;
        ++i;
        while (i < conninfo.size() && std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
        std::string raw, unescaped;
        if (i < conninfo.size() && conninfo[i] == '\'') {
            for (++i; i < conninfo.size() && conninfo[i] != '\''; ++i) {
                raw += conninfo[i];
                if (conninfo[i] == '\\' && i + 1 < conninfo.size()) {
                    raw += conninfo[++i];
                }
                unescaped += conninfo[i];
            }
        } else {
            for (; i < conninfo.size() && !std::isspace(static_cast<unsigned char>(conninfo[i])) &&
                   conninfo[i] != '&';
                 ++i) {
                raw += conninfo[i];
            }
            unescaped = raw;
        }
        add(raw);
        if (unescaped != raw) add(unescaped);
    }
    return found;
}

// libpq's words, with the connection string itself blotted out where a parse
// error quotes it, and every piece of its password.
std::string Scrubbed(std::string message, const std::string& conninfo) {
    if (!conninfo.empty()) {
        for (std::size_t at = message.find(conninfo); at != std::string::npos;
             at = message.find(conninfo, at + 3)) {
            message.replace(at, conninfo.size(), "...");
        }
    }
    return Trimmed(Redacted(std::move(message), conninfo));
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

// The connection string of the send under way on this thread: libpq's words are
// redacted against it.
thread_local const std::string* sendingTo = nullptr;

std::string ErrorOf(PGconn* conn) {
    const std::string said = Pq().PQerrorMessage(conn);
    return sendingTo ? Scrubbed(said, *sendingTo) : Trimmed(said);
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

using Steady = std::chrono::steady_clock;

// The end of a send with a time limit; none for one without.
struct Deadline {
    std::optional<Steady::time_point> at;
    std::chrono::milliseconds limit{0};

    bool Bounded() const { return at.has_value(); }
    bool Passed() const { return at && Steady::now() >= *at; }
    std::chrono::milliseconds Left() const {
        if (!at) return std::chrono::milliseconds::max();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Steady::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    std::string Said() const {
        const auto tenths = (limit.count() + 50) / 100;
        return std::to_string(tenths / 10) +
               (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
    }
};

enum class Polled { kConnected, kFailed, kTimedOut };

// A connection started without blocking, driven until it is made, fails, or `until`.
Polled PollConnection(PGconn* conn, Steady::time_point until) {
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (true) {
        if (!conn || Pq().PQstatus(conn) == CONNECTION_BAD || state == PGRES_POLLING_FAILED)
            return Polled::kFailed;
        if (state == PGRES_POLLING_OK) return Polled::kConnected;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now());
        if (left.count() <= 0) return Polled::kTimedOut;
        pollfd wait{Pq().PQsocket(conn),
                    static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (wait.fd < 0) return Polled::kFailed;
        const int ready =
            ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        state = Pq().PQconnectPoll(conn);
    }
}

std::vector<std::string> CommaList(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    for (std::size_t from = 0;;) {
        const std::size_t comma = text.find(',', from);
        items.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos) return items;
        from = comma + 1;
    }
}

// Connects. With a deadline, without blocking and one host of the string at a
// time, each given its share of the time left: libpq's own time-out is per host
// and per step, so a string naming several silent hosts would wait for each, and
// a connection started without blocking has none at all.
Conn Connect(const std::string& conninfo, const SyncOptions& options, const Deadline& deadline,
             bool* timedOut) {
    int timeoutSeconds = options.connectTimeoutSeconds;
    std::string serverOptions = "-c statement_timeout=15000";
    std::string userTimeout = "30000";
    if (deadline.Bounded()) {
        const long long left = std::max<long long>(1, deadline.Left().count());
        serverOptions = "-c statement_timeout=" + std::to_string(left) +
                        " -c lock_timeout=" + std::to_string(left);
        userTimeout = std::to_string(left);
    }
    const std::string timeout = std::to_string(timeoutSeconds);
    const std::string application = "brisko journal " + options.program;
    // Processed in order, the last value of a keyword winning: the connection
    // string may set the keep-alives and the server options, never the connect
    // time-out nor the encoding (the journal is UTF-8). A server that answers but
    // holds a statement (a table locked by hand) ends it after 15 s, so that no
    // program waits on it for ever.
    std::vector<std::pair<std::string, std::string>> settings = {
        {"fallback_application_name", application},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", userTimeout},
        {"options", serverOptions}};
    const std::vector<std::pair<std::string, std::string>> last = {{"connect_timeout", timeout},
                                                                   {"client_encoding", "UTF8"}};
    auto connect = [&](const std::vector<std::pair<std::string, std::string>>& all, bool blocking,
                       int expand) {
        std::vector<const char*> keywords, values;
        for (const auto& [keyword, value] : all) {
            keywords.push_back(keyword.c_str());
            values.push_back(value.c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        return Conn(blocking ? Pq().PQconnectdbParams(keywords.data(), values.data(), expand)
                             : Pq().PQconnectStartParams(keywords.data(), values.data(), expand));
    };
    Conn conn;
    const auto parsed = Parse(conninfo);
    if (!deadline.Bounded() || !parsed) {
        settings.emplace_back("dbname", conninfo);
        settings.insert(settings.end(), last.begin(), last.end());
        conn = connect(settings, true, 1);
    } else {
        std::vector<std::string> hosts, addresses, ports;
        for (const PQconninfoOption* o = parsed->get(); o && o->keyword; ++o) {
            if (!o->val) continue;
            const std::string keyword = o->keyword;
            if (keyword == "host") {
                hosts = CommaList(o->val);
            } else if (keyword == "hostaddr") {
                addresses = CommaList(o->val);
            } else if (keyword == "port") {
                ports = CommaList(o->val);
            } else {
                settings.emplace_back(keyword, o->val);
            }
        }
        settings.insert(settings.end(), last.begin(), last.end());
        const std::size_t count = std::max<std::size_t>({hosts.size(), addresses.size(), 1});
        for (std::size_t i = 0; i < count; ++i) {
            auto one = settings;
            if (i < hosts.size()) one.emplace_back("host", hosts[i]);
            if (i < addresses.size()) one.emplace_back("hostaddr", addresses[i]);
            if (!ports.empty())
                one.emplace_back(
                    "port", ports.size() == 1 ? ports[0] : ports.at(std::min(i, ports.size() - 1)));
            const auto share = (*deadline.at - Steady::now()) / static_cast<long>(count - i);
            conn = connect(one, false, 0);
            const Polled polled = PollConnection(conn.get(), Steady::now() + share);
            *timedOut = polled == Polled::kTimedOut;
            if (polled == Polled::kConnected || deadline.Passed()) break;
        }
    }
    // The server's notices ("terminating connection ...") are no news to the
    // operator: what failed is reported with the outcome.
    if (conn)
        Pq().PQsetNoticeProcessor(
            conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

// Why a command failed, as far as the records are concerned.
enum class Fault {
    kLost,    // the connection is gone: a server or network fault
    kRecord,  // the server refused a value of a record (classes 22 and 23)
    kTime,    // the send's time limit ran out (a statement or lock time-out)
    kOther    // anything else the server refused: the records wait
};

Fault Classify(PGconn* conn, const PGresult* result, const Deadline& deadline) {
    if (ConnectionLost(conn, result)) return Fault::kLost;
    const char* state = Pq().PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (deadline.Bounded() &&
        (std::strcmp(state, "57014") == 0 || std::strcmp(state, "55P03") == 0 || deadline.Passed()))
        return Fault::kTime;
    if (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "23", 2) == 0)
        return Fault::kRecord;
    return Fault::kOther;
}

// With a time limit, no statement nor lock wait outlasts what is left of it.
bool Bound(PGconn* conn, const Deadline& deadline, std::string* why, bool* lost) {
    if (!deadline.Bounded()) return true;
    const std::string left = std::to_string(std::max<long long>(1, deadline.Left().count()));
    return Exec(conn, ("SET statement_timeout = " + left + "; SET lock_timeout = " + left).c_str(),
                why, lost);
}

// The record's columns, in the order of kInsert.
constexpr int kColumns = 23;

struct Params {
    std::string time, duration, line, size, pages, result;
    const char* values[kColumns] = {};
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
    if (r.job) {
        v[19] = r.job->name.c_str();
        v[20] = r.job->revision.c_str();
        v[21] = r.job->sha256.c_str();
    } else {
        v[19] = v[20] = v[21] = nullptr;  // NULL: not run from a job
    }
    v[22] = r.board.empty() ? nullptr : r.board.c_str();
}

// What a batch is copied into before one INSERT moves it to the table: the
// table's columns with their types (so that a value it refuses is refused here),
// and the record's place in the journal to keep their order.
constexpr const char* kIncoming =
    "CREATE TEMPORARY TABLE IF NOT EXISTS brisko_incoming (place bigint, id text,"
    " time timestamptz, duration_ms bigint, station text, user_name text, program text,"
    " version text, line integer, port_path text, serial text, product text, operation text,"
    " image_name text, image_sha256 text, image_size bigint, image_pages integer,"
    " image_stamp text, result_code integer, result_text text, job_name text,"
    " job_revision text, job_sha256 text, board_id text) ON COMMIT DELETE ROWS";
constexpr const char* kInsertIncoming =
    "INSERT INTO brisko_journal (id, time, duration_ms, station, user_name, program, version,"
    " line, port_path, serial, product, operation, image_name, image_sha256, image_size,"
    " image_pages, image_stamp, result_code, result_text, job_name, job_revision, job_sha256,"
    " board_id)"
    " SELECT id, time, duration_ms, station, user_name, program, version, line, port_path,"
    " serial, product, operation, image_name, image_sha256, image_size, image_pages,"
    " image_stamp, result_code, result_text, job_name, job_revision, job_sha256, board_id"
    " FROM brisko_incoming ORDER BY place"
    " ON CONFLICT (id) DO NOTHING";

// A value in COPY's text form: NULL as \N, the separators escaped.
void AddCopyField(std::string& out, const char* value) {
    if (!value) {
        out += "\\N";
        return;
    }
    for (const char* c = value; *c; ++c) {
        switch (*c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += *c;
        }
    }
}

struct BatchFault {
    Fault fault;
    std::string why;
};

// The records `send` of the open transaction copied into brisko_incoming and
// inserted from there in one statement; `stored` the rows that were new.
std::optional<BatchFault> SendByCopy(PGconn* conn, const std::vector<journal::Record>& records,
                                     const std::vector<std::size_t>& send, const Deadline& deadline,
                                     std::size_t* stored) {
    auto failed = [&](const PGresult* result) {
        return BatchFault{Classify(conn, result, deadline), ErrorOf(conn)};
    };
    {
        Result started(Pq().PQexec(conn, "COPY brisko_incoming FROM STDIN"));
        if (Pq().PQresultStatus(started.get()) != PGRES_COPY_IN) return failed(started.get());
    }
    std::string data;
    bool put = true;
    for (std::size_t k = 0; k < send.size() && put; ++k) {
        Params p;
        Bind(records[send[k]], p);
        data += std::to_string(send[k]);
        for (const char* value : p.values) {
            data += '\t';
            AddCopyField(data, value);
        }
        data += '\n';
        if (data.size() >= (1u << 20) || k + 1 == send.size()) {
            put = Pq().PQputCopyData(conn, data.data(), static_cast<int>(data.size())) == 1;
            data.clear();
        }
    }
    const std::string putError = put ? std::string() : ErrorOf(conn);
    (void)Pq().PQputCopyEnd(conn, put ? nullptr : "the data could not be sent");
    Result copied(Pq().PQgetResult(conn));
    while (PGresult* more = Pq().PQgetResult(conn)) Pq().PQclear(more);
    if (!put) return BatchFault{Fault::kLost, putError};
    if (Pq().PQresultStatus(copied.get()) != PGRES_COMMAND_OK) return failed(copied.get());
    Result inserted(Pq().PQexec(conn, kInsertIncoming));
    if (Pq().PQresultStatus(inserted.get()) != PGRES_COMMAND_OK) return failed(inserted.get());
    *stored = std::strtoull(Pq().PQcmdTuples(inserted.get()), nullptr, 10);
    return std::nullopt;
}

// The records `send` inserted one by one; with `setAside`, a record the server
// refuses is rolled back alone (to a savepoint) and added to it.
std::optional<BatchFault> SendOneByOne(PGconn* conn, const std::vector<journal::Record>& records,
                                       const std::vector<std::size_t>& send,
                                       const Deadline& deadline, std::size_t* stored,
                                       std::vector<std::pair<std::size_t, std::string>>* setAside) {
    for (const std::size_t i : send) {
        std::string why;
        bool lost = false;
        if (setAside && !Exec(conn, "SAVEPOINT brisko_record", &why, &lost))
            return BatchFault{lost ? Fault::kLost : Fault::kOther, why};
        Params p;
        Bind(records[i], p);
        Result done(
            Pq().PQexecPrepared(conn, "brisko_insert", kColumns, p.values, nullptr, nullptr, 0));
        if (Pq().PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
            const Fault fault = Classify(conn, done.get(), deadline);
            why = ErrorOf(conn);
            if (fault == Fault::kRecord && setAside) {
                setAside->emplace_back(i, why);
                if (!Exec(conn, "ROLLBACK TO SAVEPOINT brisko_record", &why, &lost))
                    return BatchFault{lost ? Fault::kLost : Fault::kOther, why};
                continue;
            }
            return BatchFault{fault, "record " + records[i].id + " was not stored: " + why};
        }
        if (std::strcmp(Pq().PQcmdTuples(done.get()), "1") == 0) ++*stored;
    }
    return std::nullopt;
}

// The refused file's lines, read whole (it holds the rare record only).
base::Result<std::vector<std::string>> RefusedLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return lines;
    std::string error;
    std::FILE* in = base::OpenRegularFile(file.string(), &error);
    if (!in) {
        return base::Error{
            base::ErrorKind::kCannotOpen, {}, 0, "can not read " + file.string() + ": " + error};
    }
    std::string text;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        text.append(buffer, got);
    std::fclose(in);
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (end > from) lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// Adds the records set aside to the refused file, each once (a batch sent again
// after a lost COMMIT refuses them again).
base::Status KeepRefused(const std::filesystem::path& journal,
                         const std::vector<journal::Record>& records,
                         const std::vector<std::pair<std::size_t, std::string>>& setAside) {
    const std::filesystem::path file = RefusedPath(journal);
    const auto lines = RefusedLines(file);
    if (!lines) return lines.error();
    std::set<std::string> kept;
    std::string content;
    for (const std::string& line : *lines) {
        content += line + '\n';
        const Json entry = Json::parse(line, nullptr, false);
        if (entry.is_object() && entry.contains("record") && entry["record"].is_object() &&
            entry["record"].contains("id") && entry["record"]["id"].is_string())
            kept.insert(entry["record"]["id"].get<std::string>());
    }
    const std::string now = journal::FormatTime(std::chrono::system_clock::now());
    bool added = false;
    for (const auto& [index, why] : setAside) {
        const journal::Record& record = records[index];
        if (!kept.insert(record.id).second) continue;
        Json entry;
        entry["set_aside"] = now;
        entry["why"] = why;
        entry["record"] = Json::parse(journal::ToJson(record));
        content += entry.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
        added = true;
    }
    if (!added) return base::Ok();
    std::string error;
    if (!base::ReplaceFileContent(file.string(), content, base::ReplaceOptions{}, &error)) {
        return base::Error{
            base::ErrorKind::kWriteFailed, {}, 0, "can not write " + file.string() + ": " + error};
    }
    return base::Ok();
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
    return text.empty() ? "(libpq's defaults)" : Redacted(text, conninfo);
}

std::string Redacted(std::string text, const std::string& conninfo) {
    constexpr std::string_view kBlot = "...";
    for (const std::string& secret : Secrets(conninfo)) {
        // A password this short is a piece of many words: only the whole goes.
        const std::size_t shortest = std::min<std::size_t>(3, secret.size());
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t longest = 0;
            for (std::size_t n = shortest; i + n <= text.size(); ++n) {
                if (secret.find(std::string_view(text).substr(i, n)) == std::string::npos) break;
                longest = n;
            }
            if (longest == 0) {
                out += text[i++];
            } else {
                out += kBlot;
                i += longest;
            }
        }
        text = std::move(out);
    }
    return text;
}

base::Result<std::size_t> CountWaiting(const std::filesystem::path& journal) {
    const auto cursor = ReadSentCursor(CursorPath(journal));
    if (!cursor) return cursor.error();
    return journal::Read(journal, CheckedOffset(journal, *cursor, nullptr)).records.size();
}

std::filesystem::path RefusedPath(const std::filesystem::path& journal) {
    std::filesystem::path file = journal;
    file.replace_extension(".refused.jsonl");
    return file;
}

std::string WhyUnfit(const journal::Record& r) {
    constexpr auto kBigint = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    constexpr auto kInteger = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    // The year 0000 is no year to the database (1 BC comes before 1 AD).
    if (r.time.compare(0, 4, "0000") == 0) return "its time " + r.time + " has the year 0000";
    if (r.image && r.image->size > kBigint)
        return "its image size " + std::to_string(r.image->size) + " is beyond the table's bigint";
    if (r.image && r.image->pages > kInteger)
        return "its image pages " + std::to_string(r.image->pages) +
               " are beyond the table's integer";
    // libpq sends text up to its first NUL: the row would hold less than the record.
    for (const std::string* text :
         {&r.id, &r.time, &r.station, &r.user, &r.program, &r.version, &r.port_path, &r.serial,
          &r.product, &r.operation, &r.result_text}) {
        if (text->find('\0') != std::string::npos) return "a text of it holds a NUL character";
    }
    if (r.image && (r.image->name.find('\0') != std::string::npos ||
                    r.image->sha256.find('\0') != std::string::npos ||
                    r.image->stamp.find('\0') != std::string::npos))
        return "a text of its image holds a NUL character";
    if (r.board.find('\0') != std::string::npos ||
        (r.job && (r.job->name.find('\0') != std::string::npos ||
                   r.job->revision.find('\0') != std::string::npos)))
        return "a text of its job or board holds a NUL character";
    return {};
}

namespace {

// Records read and held at once.
constexpr std::size_t kReadAtOnce = 20000;

// The lines of the journal between two offsets that are not blank: the records
// waiting beyond what was read, counted without reading them.
std::size_t LinesIn(const std::filesystem::path& journal, std::uint64_t from, std::uint64_t to) {
    std::string error;
    std::FILE* file = base::OpenRegularFile(journal.string(), &error);
    if (!file) return 0;
    std::size_t lines = 0;
    bool blank = true;
    if (::fseeko(file, static_cast<off_t>(from), SEEK_SET) == 0) {
        char buffer[65536];
        std::uint64_t at = from;
        for (std::size_t got; at < to && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            const std::size_t use = static_cast<std::size_t>(std::min<std::uint64_t>(got, to - at));
            for (const char* c = buffer; c < buffer + use;) {
                if (blank) {
                    // Only a line that is blank so far needs its characters looked at.
                    if (*c == '\n') {
                        ++c;
                    } else if (*c == ' ' || *c == '\t' || *c == '\r') {
                        ++c;
                    } else {
                        blank = false;
                    }
                    continue;
                }
                const void* end = std::memchr(c, '\n', buffer + use - c);
                if (!end) break;
                ++lines;
                blank = true;
                c = static_cast<const char*>(end) + 1;
            }
            at += use;
        }
    }
    std::fclose(file);
    return lines + (blank ? 0 : 1);
}

}  // namespace

std::size_t CountRefused(const std::filesystem::path& journal) {
    return RefusedLines(RefusedPath(journal)).value_or(std::vector<std::string>{}).size();
}

namespace {

SyncResult SendRecords(const std::filesystem::path& journal, const std::string& conninfo,
                       base::Clock& clock, const SyncOptions& options) {
    Deadline deadline;
    if (options.timeLimit.count() > 0) {
        deadline.at = Steady::now() + options.timeLimit;
        deadline.limit = options.timeLimit;
    }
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
    const base::Duration patience =
        deadline.Bounded() ? std::min<base::Duration>(options.lockPatience, deadline.Left())
                           : options.lockPatience;
    if (!lock.Lock(cursor.string(), clock, patience, &r.why, &busy)) {
        r.outcome = busy ? SyncOutcome::Busy : SyncOutcome::Failed;
        return r;
    }
    // A cursor that does not hold for this journal sends all of it: what the
    // table holds already is stored once.
    const std::uint64_t offset = WaitingFrom(journal, &r.warnings);
    // Read a part at a time: a large backlog neither fills the memory nor, for a
    // send with a time limit, takes the time in reading.
    const std::size_t readAtOnce = deadline.Bounded() ? kReadAtOnce / 10 : kReadAtOnce;
    journal::ReadResult read = journal::Read(journal, offset, readAtOnce);
    r.warnings.insert(r.warnings.end(), read.warnings.begin(), read.warnings.end());
    r.waiting = read.records.size();
    if (read.records.size() == readAtOnce)
        r.waiting += LinesIn(journal, read.end_offsets.back(), UINT64_MAX);
    r.refusedKept = CountRefused(journal);
    if (read.records.empty() && !options.connectWhenNothingWaits) {
        r.outcome = SyncOutcome::Done;
        return r;
    }
    const std::string outOfTime = "the send took the " + deadline.Said() + " it may";

    bool timedOut = false;
    Conn conn = Connect(conninfo, options, deadline, &timedOut);
    if (!conn || Pq().PQstatus(conn.get()) != CONNECTION_OK) {
        r.why = timedOut ? "no answer within " + deadline.Said()
                : conn   ? ErrorOf(conn.get())
                         : "out of memory";
        r.outcome = SyncOutcome::Unreachable;
        return r;
    }
    // A connection lost is a server or network gone, not a fault of the records.
    auto fail = [&](std::string why, Fault fault) {
        r.why = std::move(why);
        r.outcome = fault == Fault::kLost                        ? SyncOutcome::Unreachable
                    : fault == Fault::kTime || deadline.Passed() ? SyncOutcome::OutOfTime
                                                                 : SyncOutcome::Failed;
        if (r.outcome == SyncOutcome::OutOfTime) r.why = outOfTime + ": " + r.why;
        return r;
    };
    auto faultOf = [](bool lost) { return lost ? Fault::kLost : Fault::kOther; };
    if (bool lost = false;
        !Bound(conn.get(), deadline, &r.why, &lost) || !EnsureSchema(conn.get(), &r.why, &lost)) {
        return fail(r.why, faultOf(lost));
    }
    Result prepared(Pq().PQprepare(conn.get(), "brisko_insert", kInsert, kColumns, nullptr));
    if (Pq().PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        return fail("can not prepare the insert: " + ErrorOf(conn.get()),
                    Classify(conn.get(), prepared.get(), deadline));
    }
    // Without the right to temporary tables the records go one by one.
    bool copy = false;
    if (options.copy) {
        std::string why;
        bool lost = false;
        copy = Exec(conn.get(), kIncoming, &why, &lost);
        if (lost) return fail(why, Fault::kLost);
    }

    std::size_t batchSize = options.batchSize ? options.batchSize : 1;
    // Small steps under a time limit: each one's reading, copying and syncing of
    // the cursor is time past the server's statement time-out.
    if (deadline.Bounded()) batchSize = std::min<std::size_t>(batchSize, 1000);
    std::size_t batch = 0;
    for (std::size_t first = 0;; first += batchSize, ++batch) {
        // A batch begun just before the end would end after it: the last half
        // second starts none.
        const bool more = first < read.records.size() || read.records.size() == readAtOnce;
        if (more && deadline.Bounded() && deadline.Left() < std::chrono::milliseconds(500)) {
            r.why = outOfTime;
            r.outcome = SyncOutcome::OutOfTime;
            return r;
        }
        if (first >= read.records.size()) {
            if (read.records.size() < readAtOnce) break;
            const std::uint64_t from = read.end_offsets.back();
            read = journal::Read(journal, from, readAtOnce);
            r.warnings.insert(r.warnings.end(), read.warnings.begin(), read.warnings.end());
            // Lines counted as waiting that turned out to be no records.
            const std::size_t lines =
                LinesIn(journal, from,
                        read.records.size() == readAtOnce ? read.end_offsets.back() : UINT64_MAX);
            r.waiting -= std::min(r.waiting, lines - std::min(lines, read.records.size()));
            if (read.records.empty()) break;
            first = 0;
        }
        const std::size_t last = std::min(read.records.size(), first + batchSize);
        std::vector<std::pair<std::size_t, std::string>> setAside;
        std::vector<std::size_t> send;
        for (std::size_t i = first; i < last; ++i) {
            if (std::string why = WhyUnfit(read.records[i]); !why.empty()) {
                setAside.emplace_back(i, std::move(why));
            } else {
                send.push_back(i);
            }
        }
        std::string why;
        bool lost = false;
        auto begin = [&] {
            return Bound(conn.get(), deadline, &why, &lost) &&
                   Exec(conn.get(), "BEGIN", &why, &lost);
        };
        if (!begin()) return fail(why, faultOf(lost));
        std::size_t stored = 0;
        std::optional<BatchFault> fault =
            copy ? SendByCopy(conn.get(), read.records, send, deadline, &stored)
                 : SendOneByOne(conn.get(), read.records, send, deadline, &stored, nullptr);
        if (fault && fault->fault == Fault::kRecord) {
            // A value the table refuses: the batch again, record by record, setting
            // aside those it refuses.
            std::string ignored;
            (void)Exec(conn.get(), "ROLLBACK", &ignored);
            if (!begin()) return fail(why, faultOf(lost));
            stored = 0;
            fault = SendOneByOne(conn.get(), read.records, send, deadline, &stored, &setAside);
        }
        if (fault) {
            std::string ignored;  // the failure above is what is reported
            (void)Exec(conn.get(), "ROLLBACK", &ignored);
            return fail(fault->why, fault->fault);
        }
        // Kept before the COMMIT: the cursor passes a record only once it is
        // in the table or in the refused file.
        if (!setAside.empty()) {
            if (const base::Status kept = KeepRefused(journal, read.records, setAside); !kept) {
                std::string ignored;
                (void)Exec(conn.get(), "ROLLBACK", &ignored);
                return fail(
                    "a record the table refuses could not be set aside: " + kept.error().Message(),
                    Fault::kOther);
            }
        }
        if (options.beforeCommit) options.beforeCommit(batch);
        Result commit(Pq().PQexec(conn.get(), "COMMIT"));
        // A transaction that failed on the way ends with COMMIT answered "ROLLBACK".
        if (Pq().PQresultStatus(commit.get()) != PGRES_COMMAND_OK ||
            std::strcmp(Pq().PQcmdStatus(commit.get()), "COMMIT") != 0) {
            const bool refused = Pq().PQresultStatus(commit.get()) == PGRES_COMMAND_OK;
            return fail("the batch was not committed: " + ErrorOf(conn.get()),
                        !refused ? Classify(conn.get(), commit.get(), deadline) : Fault::kOther);
        }
        r.stored += stored;
        r.alreadyThere += (last - first) - stored - setAside.size();
        r.waiting -= last - first;
        for (const auto& [index, reason] : setAside)
            r.setAside.push_back({read.records[index].id, reason});
        if (!setAside.empty()) r.refusedKept = CountRefused(journal);
        if (const base::Status moved =
                WriteCursor(cursor, read.end_offsets[last - 1], read.records[last - 1].id);
            !moved) {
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

}  // namespace

SyncResult Sync(const std::filesystem::path& journal, const std::string& conninfo,
                base::Clock& clock, const SyncOptions& options) {
    // libpq's words may quote the string, or a piece of it it took for a host or a port.
    struct Sending {
        explicit Sending(const std::string& conninfo) { sendingTo = &conninfo; }
        ~Sending() { sendingTo = nullptr; }
    } sending(conninfo);
    return SendRecords(journal, conninfo, clock, options);
}

}  // namespace journal_pg
