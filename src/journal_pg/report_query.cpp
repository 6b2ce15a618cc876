/*
 * Reads the plant-wide production report by letting the server do the summing. ReadReport opens a
 * connection, wraps it in a Session and starts one read-only transaction. It then runs a chain of
 * grouping queries whose rows are copied into the caller's ReportData. The queries take their
 * filter from kRuns, so one parameter list of seven values serves them. Session::Rows spends a
 * shared deadline across them, and the first failure stops the chain, which keeps its reason
 * available for the returned Error.
 */
#include "journal_pg/report_query.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "journal_pg/libpq.h"
#include "journal_pg/pg_sync.h"

namespace journal_pg {
namespace {

// The runs counted: the boards (E.P.V lines and on-line programs) the filter takes.
// $1 since, $2 until, $3 station, $4 job, $5 product, $6 serial, $7 line.
// The table, or kStoreRuns where an E.P.V line needs the SHA-256 of what its
// programmer's store holds.
constexpr const char* kRuns =
    " FROM %s WHERE operation IN ('epv', 'program')"
    " AND ($1::timestamptz IS NULL OR time >= $1::timestamptz)"
    " AND ($2::timestamptz IS NULL OR time < $2::timestamptz)"
    " AND ($3::text IS NULL OR station = $3::text)"
    " AND ($4::text IS NULL OR job_name = $4::text)"
    " AND ($5::text IS NULL OR lower(product) = lower($5::text))"
    " AND (($6::text IS NULL AND $7::integer IS NULL) OR serial = $6::text"
    "      OR (line <> 0 AND line = $7::integer))";

// An SQL literal with its own single quotes, to be pasted straight into to_char. The inner double
// quotes make T and Z plain letters of the output, so the value must already be shifted to UTC or
// the Z would be untrue.
constexpr const char* kUtc = "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'";

// Every record with `store_sha256`: for an E.P.V line without a SHA-256, that of the
// load that filled its programmer's store, as the journal's reader finds it: the
// last load or self-test of that station and programmer before it (`store` counts
// them, so a store's records share a number), taken when it is a load that
// succeeded with the same file title (the store keeps 16 characters), size, pages
// and stamp (where both have one). Two sorts of the table, where the view
// brisko_runs asks the table once per line.
constexpr const char* kStoreRuns = R"((
  SELECT r.*, CASE WHEN r.operation = 'epv' AND coalesce(r.image_sha256, '') = '' THEN
      CASE WHEN r.serial <> '' AND l_operation = 'load' AND l_result_code = 0
           AND l_image_size = r.image_size AND l_image_pages = r.image_pages
           AND (coalesce(l_image_stamp, '') = '' OR coalesce(r.image_stamp, '') = ''
                OR l_image_stamp = r.image_stamp)
           AND left(regexp_replace(l_image_name, '(.)\.[^.]*$', '\1'), 16)
               = regexp_replace(rtrim(r.image_name), '(.)\.[^.]*$', '\1')
      THEN l_image_sha256 END
    ELSE r.image_sha256 END AS store_sha256
  FROM (
    SELECT g.*, first_value(operation) OVER s AS l_operation,
           first_value(result_code) OVER s AS l_result_code,
           first_value(image_size) OVER s AS l_image_size,
           first_value(image_pages) OVER s AS l_image_pages,
           first_value(image_stamp) OVER s AS l_image_stamp,
           first_value(image_name) OVER s AS l_image_name,
           first_value(image_sha256) OVER s AS l_image_sha256
    FROM (SELECT j.*, count(*) FILTER (WHERE operation IN ('load', 'selftest'))
                 OVER (PARTITION BY station, serial ORDER BY time, id ROWS UNBOUNDED PRECEDING)
                 AS store
          FROM brisko_journal j) g
    WINDOW s AS (PARTITION BY station, serial, store ORDER BY time, id)
  ) r
) AS runs)";

// Puts the source of the rows in place of the single %s. A replacement must offer the columns the
// filter names, since the WHERE clause stays the same for it.
std::string Runs(const char* from = "brisko_journal") {
    std::string runs = kRuns;
    return runs.replace(runs.find("%s"), 2, from);
}

// Because the filter already opened a WHERE, `tail` may begin with AND to narrow the runs further,
// or go straight to GROUP BY or ORDER BY. Its text becomes part of the query, so filter values
// belong in the parameters instead.
std::string Query(const std::string& select, const std::string& tail = "",
                  const char* from = "brisko_journal") {
    return "SELECT " + select + Runs(from) + " " + tail;
}

// The deleters carry the function table because libpq is called through the pointers LoadLibpq
// hands out. That table must outlive the handles.
struct Finish {
    const Libpq* pq;
    void operator()(PGconn* c) const { pq->PQfinish(c); }
};
struct Clear {
    const Libpq* pq;
    void operator()(PGresult* r) const { pq->PQclear(r); }
};

using Steady = std::chrono::steady_clock;

class Session {
public:
    // Takes over `conn`, which may be null when libpq could not allocate one; the unique_ptr then
    // skips PQfinish.
    Session(const Libpq& pq, PGconn* conn, std::string conninfo, Steady::time_point until)
        : pq_(pq), conn_(conn, Finish{&pq}), conninfo_(std::move(conninfo)), until_(until) {}

    // The text for the last failure. It must be asked for before another statement runs, because
    // libpq keeps only the message of the latest operation.
    std::string Why() const {
        if (outOfTime_) return "the time limit ended the read";
        // libpq may quote parts of the connection string in its message, so the text is redacted
        // before it leaves the session.
        std::string why = Redacted(pq_.PQerrorMessage(conn_.get()), conninfo_);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        return why;
    }

    // For statements that return no rows: a SELECT would end in PGRES_TUPLES_OK and count as a
    // failure here.
    bool Exec(const char* sql) {
        std::unique_ptr<PGresult, Clear> r(pq_.PQexec(conn_.get(), sql), Clear{&pq_});
        return pq_.PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    }

    // The rows of a counting query over the runs, with the filter's values.
    bool Rows(const std::string& sql, const std::vector<const char*>& params,
              const std::function<void(const std::function<std::string(int)>&)>& row) {
        // Each query gets what is left of the whole read's time.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Steady::now());
        // Set afresh for each query, so that Why() blames the clock only when this check stopped
        // the read. A query the server itself cancels is reported in the server's words.
        outOfTime_ = left.count() <= 0;
        // This must come before the SET below: PostgreSQL takes a statement_timeout of 0 as no
        // limit, and a negative one is an error.
        if (outOfTime_) return false;
        const std::string limit = "SET LOCAL statement_timeout = " + std::to_string(left.count());
        if (!Exec(limit.c_str())) return false;
        // The unnamed statement is replaced by the next query's. No parameter types are passed, so
        // the casts in the SQL, such as $7::integer, settle them; a null pointer in `params`
        // arrives as NULL and switches its condition off.
        std::unique_ptr<PGresult, Clear> prepared(
            pq_.PQprepare(conn_.get(), "", sql.c_str(), static_cast<int>(params.size()), nullptr),
            Clear{&pq_});
        if (pq_.PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return false;
        std::unique_ptr<PGresult, Clear> r(
            pq_.PQexecPrepared(conn_.get(), "", static_cast<int>(params.size()), params.data(),
                               nullptr, nullptr, 0),
            Clear{&pq_});
        if (pq_.PQresultStatus(r.get()) != PGRES_TUPLES_OK) return false;
        const int n = pq_.PQntuples(r.get());
        // The getter given to `row` reads from `r`, so it must not be kept after the callback
        // returns. The strings it yields are copies, and an SQL NULL comes out as an empty string.
        for (int i = 0; i < n; ++i)
            row([&](int column) { return std::string(pq_.PQgetvalue(r.get(), i, column)); });
        return true;
    }

private:
    const Libpq& pq_;
    std::unique_ptr<PGconn, Finish> conn_;
    std::string conninfo_;
    Steady::time_point until_;
    bool outOfTime_ = false;
};

// Empty text is how an SQL NULL arrives from Rows, for example the median of a group without
// durations, and it counts as 0. Text that is not a number would make stoll throw, so only number
// columns may be passed.
std::int64_t Int(const std::string& text) {
    return text.empty() ? 0 : std::stoll(text);
}

}  // namespace

// Rows are written into `data` as each query succeeds, so after an Error it may be partly filled
// and must not be shown. It should come in empty, because failedTotal is added to.
base::Status ReadReport(const std::string& conninfo, const ReportFilter& filter,
                        std::chrono::seconds timeLimit, journal::ReportData& data) {
    const auto fail = [&](const std::string& why) {
        return base::Error{base::ErrorKind::kReadFailed,
                           {},
                           0,
                           "the plant's database (" + Describe(conninfo) + "): " + why};
    };
    if (auto refused = WhyRefused(conninfo); !refused) return refused.error();
    const auto loaded = LoadLibpq();
    if (!loaded) return loaded.error();
    const Libpq& pq = **loaded;
    const Steady::time_point until = Steady::now() + timeLimit;
    // At least 1, because libpq takes a connect_timeout of 0 as waiting without end. The deadline
    // itself is not raised: with a limit of 0 the first query already finds no time left.
    const std::string seconds = std::to_string(std::max<std::int64_t>(1, timeLimit.count()));
    // With the last argument of PQconnectdbParams set, dbname is expanded as a whole connection
    // string. The keys after it win over the same keys inside that string, so the order of this
    // array matters.
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {conninfo.c_str(), seconds.c_str(), "kvz report", nullptr};
    PGconn* conn = pq.PQconnectdbParams(keys, values, 1);
    Session db(pq, conn, conninfo, until);
    if (!conn || pq.PQstatus(conn) != CONNECTION_OK) return fail(db.Why());
    // One snapshot for every figure, read only, and the whole read bounded.
    // The store's records are found by sorting the table: in memory where it fits.
    if (!db.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") ||
        !db.Exec("SET LOCAL work_mem = '64MB'"))
        return fail(db.Why());

    // Kept in a named variable because `params` holds only pointers; this string and the filter's
    // must live until the last query has run.
    const std::string line = filter.line ? std::to_string(*filter.line) : "";
    const auto value = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
    const std::vector<const char*> params = {value(filter.since),
                                             value(filter.until),
                                             value(filter.station),
                                             value(filter.job),
                                             value(filter.product),
                                             value(filter.serial),
                                             filter.line ? line.c_str() : nullptr};
    const std::string passed = "count(*) FILTER (WHERE result_code = 0)";
    const std::string utc = std::string(" AT TIME ZONE 'UTC', ") + kUtc + ")";
    bool ok = db.Rows(Query("count(*), " + passed + ", coalesce(to_char(min(time)" + utc +
                            ", ''), coalesce(to_char(max(time)" + utc + ", '')"),
                      params, [&](const auto& v) {
                          // The totals query has no GROUP BY, so it yields one row even when no
                          // run matches: counts of 0 and, through coalesce, empty first and last
                          // times.
                          data.all = {Int(v(0)), Int(v(1))};
                          data.first = v(2);
                          data.last = v(3);
                      });
    ok = ok &&
         db.Rows(Query("station, line, count(*), " + passed, "GROUP BY station, line"), params,
                 [&](const auto& v) {
                     data.sockets[{v(0), static_cast<int>(Int(v(1)))}] = {Int(v(2)), Int(v(3))};
                 });
    // The hour is cut after the shift to UTC, so the groups do not depend on the time zone of the
    // server's session.
    ok = ok && db.Rows(Query("to_char(date_trunc('hour', time AT TIME ZONE 'UTC'), "
                             "'YYYY-MM-DD\"T\"HH24'), count(*), " +
                                 passed,
                             "GROUP BY 1"),
                       params, [&](const auto& v) {
                           data.hours[v(0)] = {Int(v(1)), Int(v(2))};
                       });
    // One code may come with several texts; min() picks one of them so that the code stays a
    // single row.
    ok = ok && db.Rows(Query("result_code, count(*), min(result_text)",
                             "AND result_code <> 0 GROUP BY result_code"),
                       params, [&](const auto& v) {
                           data.failures[static_cast<int>(Int(v(0)))] = {Int(v(1)), v(2)};
                           data.failedTotal += Int(v(1));
                       });
    // Durations cut to three significant digits, as the journal's report counts them.
    ok = ok && db.Rows(
                   "SELECT b, count(*) FROM (SELECT CASE WHEN duration_ms < 1000 THEN "
                   "greatest(duration_ms, 0) ELSE duration_ms - duration_ms % "
                   "power(10, length(duration_ms::text) - 3)::bigint END AS b" +
                       Runs() + ") AS runs GROUP BY b",
                   params, [&](const auto& v) { data.durations.Add(Int(v(0)), Int(v(1))); });
    // The filter applies outside kStoreRuns, after the loads were matched. Put inside, it would
    // drop the load records themselves, and also a load made before `since` that filled the store
    // of a run within the period. The first column tells a job from a plain image, so the two stay
    // apart even under the same name.
    ok = ok &&
         db.Rows(Query("job_name IS NOT NULL, coalesce(job_name, image_name, ''), "
                       "coalesce(job_revision, ''), CASE WHEN job_name IS NOT NULL THEN "
                       "coalesce(job_sha256, '') ELSE coalesce(store_sha256, '') END, count(*), " +
                           passed + ", percentile_disc(0.5) WITHIN GROUP (ORDER BY duration_ms)",
                       "GROUP BY 1, 2, 3, 4", kStoreRuns),
                 params, [&](const auto& v) {
                     // libpq's text form of a boolean is "t" or "f".
                     journal::Group& g = data.groups[{v(0) == "t", v(1), v(2), v(3)}];
                     g.tally = {Int(v(4)), Int(v(5))};
                     // percentile_disc gives a duration that really occurred, not an average: for
                     // 10, 20, 30 and 40 it is 20.
                     g.median_ms = Int(v(6));
                 });
    // Newest first, so that LIMIT keeps the latest failures; the id settles the order of boards
    // with the same time.
    std::vector<journal::FailedBoard> latest;
    ok = ok && db.Rows(Query("to_char(time" + utc +
                                 ", station, line, serial, coalesce(board_id, ''), "
                                 "coalesce(job_name, ''), operation, result_code, result_text",
                             "AND result_code <> 0 ORDER BY time DESC, id DESC LIMIT " +
                                 std::to_string(journal::ReportData::kFailedKept)),
                       params, [&](const auto& v) {
                           latest.push_back({v(0), v(1), static_cast<int>(Int(v(2))), v(3), v(4),
                                             v(5), v(6), static_cast<int>(Int(v(7))), v(8)});
                       });
    // Each step above is skipped once `ok` is false, so the session still holds the message of the
    // query that failed.
    if (!ok) return fail(db.Why());
    // The result is not checked, since the rows are already copied and a read-only transaction has
    // nothing to lose. On the error paths, closing the connection ends the transaction.
    db.Exec("COMMIT");
    // Reversed, so the report lists the kept failures from oldest to newest.
    data.failed.assign(latest.rbegin(), latest.rend());
    data.source = "the plant's database " + Describe(conninfo);
    return base::Ok();
}

}  // namespace journal_pg
