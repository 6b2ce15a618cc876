// kvz report: the production record as one HTML page with charts, from the
// station's journal or the plant's database.
#include <chrono>
#include <ostream>

#include "base/safe_file.h"
#include "cli/command.h"
#include "cli/journal_query.h"
#include "cli/json.h"
#include "cli/options.h"
#include "journal/journal.h"
#include "journal/report.h"
#include "journal_pg/pg_sync.h"
#include "journal_pg/report_query.h"
#include "operations/console_state.h"

namespace cli {
namespace {

// The name this command's own error messages begin with. The option and journal helpers are handed
// the same string.
constexpr const char* kWho = "kvz report";
// The database's whole read, connecting included.
constexpr std::chrono::seconds kDatabaseTimeLimit{60};

// What the filter counts, in the words of the options.
std::vector<std::string> Counted(const Filter& f) {
    // Only the options that were given add an entry, so an unfiltered report leaves the list
    // empty. A filter with station A and product P gives "station A" and "product P", in this
    // fixed order whatever the order on the command line.
    std::vector<std::string> counted;
    if (f.since) counted.push_back("from " + journal::FormatTime(*f.since));
    if (f.until) counted.push_back("before " + journal::FormatTime(*f.until));
    if (f.station) counted.push_back("station " + *f.station);
    if (f.job) counted.push_back("job " + *f.job);
    if (f.product) counted.push_back("product " + *f.product);
    if (f.programmer) counted.push_back("programmer " + *f.programmer);
    return counted;
}

// Fills data from the plant's database. On failure the reason is already written to the error
// stream, so the caller just passes the exit code on.
int FromDatabase(Context& ctx, const Filter& filter, journal::ReportData& data) {
    const std::string settings = ctx.programFolder + operations::kSettingsFile;
    const journal_pg::DatabaseChoice choice = journal_pg::ChooseDatabase(settings);
    // An empty conninfo means there is nothing to connect to. The message names both places a
    // database can be set and the settings file that was looked in.
    if (choice.conninfo.empty()) {
        ctx.err << kWho << ": no database is named: set " << journal_pg::kDatabaseVariable << " or "
                << journal_pg::kDatabaseKey << "= in [" << journal_pg::kJournalSection << "] of "
                << settings << "\n";
        return kFailed;
    }
    // The query takes its times as text in FormatTime's form, while the filter holds points in
    // time. A bound left unset here stays out of the query.
    journal_pg::ReportFilter q;
    if (filter.since) q.since = journal::FormatTime(*filter.since);
    if (filter.until) q.until = journal::FormatTime(*filter.until);
    q.station = filter.station;
    q.job = filter.job;
    q.product = filter.product;
    if (const auto& p = filter.programmer) {
        q.serial = *p;
        if (p->size() <= 3 && p->find_first_not_of("0123456789") == std::string::npos)
            q.line = std::stoi(*p);
    }
    const auto read = journal_pg::ReadReport(choice.conninfo, q, kDatabaseTimeLimit, data);
    if (!read) {
        ctx.err << kWho << ": " << EscapedText(read.error().Message()) << "\n";
        return kFailed;
    }
    return kOk;
}

// Takes every option, reads one of the two sources, renders the page and only then touches the
// output file. A wrong command line therefore costs no reading, and a failed read leaves an
// existing page as it was.
int RunReport(Context& ctx) {
    Filter filter;
    if (const int r = TakeTimes(ctx, kWho, filter); r != kOk) return r;
    if (const int r = TakeText(ctx.args, ctx.err, kWho, "station", filter.station); r != kOk)
        return r;
    if (const int r = TakeJobFilter(ctx, kWho, filter); r != kOk) return r;
    if (const int r = TakeText(ctx.args, ctx.err, kWho, "product", filter.product); r != kOk)
        return r;
    if (const int r = TakeName(ctx.args, ctx.err, kWho, "programmer", filter.programmer); r != kOk)
        return r;
    std::optional<std::string> output;
    if (const int r = TakeOutput(ctx.args, ctx.err, kWho, output); r != kOk) return r;
    const bool fromDatabase = TakeFlag(ctx.args, "db");
    // Has to come after every Take call: an option taken below this line would still be among the
    // arguments and be refused as unknown.
    if (const int r = RefuseRest(ctx.args, ctx.err, "report"); r != kOk) return r;
    if (!output) return WrongCommandLine(ctx.err, "report", "-o FILE is needed");

    journal::ReportData data;
    if (fromDatabase) {
        if (const int r = FromDatabase(ctx, filter, data); r != kOk) return r;
    } else {
        data.source = "the journal " + journal::JournalPath(ctx.programFolder).string();
        // The filter is applied here record by record, whereas the database gets it as part of its
        // query. A journal that could not be read to its end gives no report, since its counts
        // would be too low.
        const bool readWhole = ReadJournal(ctx, kWho, [&](const journal::Record& r) {
            if (filter.Matches(r)) data.Add(r);
        });
        if (!readWhole) return kFailed;
        // Medians depend on all the runs, so they are set once the last record has been added.
        data.SetMedians();
    }
    // Set after either source has been read, so that both describe the filter in the same words.
    data.counted = Counted(filter);

    // The page is built whole in memory first; the file is replaced in one go below.
    const std::string page = journal::RenderReport(
        data, journal::FormatTime(std::chrono::system_clock::now()), journal::NewRecordId());
    base::ReplaceOptions options;
    options.mode = 0644;  // a page to share: it holds no ID code
    options.umasked = true;
    std::string why;
    if (!base::ReplaceFileContent(*output, page, options, &why)) {
        ctx.err << kWho << ": the report was not written to " << EscapedText(*output) << ": " << why
                << "\n";
        return kFailed;
    }
    // With --json this object is all the command puts on standard output, so another program can
    // parse it.
    if (ctx.json) {
        ctx.out << Dump({{"file", Text(*output)},
                         {"boards", data.all.runs},
                         {"passed", data.all.passes},
                         {"failed", data.all.failures()}})
                << "\n";
    } else {
        // The plural follows the count of runs: 1 gives "1 board", while 0 and 12 give "0 boards"
        // and "12 boards".
        ctx.out << "Report of " << data.all.runs << (data.all.runs == 1 ? " board (" : " boards (")
                << data.all.failures() << " failed) written to " << EscapedText(*output) << "\n";
    }
    return kOk;
}

// Hands the name, the summary, the usage text and RunReport to the command table while static
// objects are initialised. The usage text repeats facts of the code, such as the 60 seconds of
// kDatabaseTimeLimit, so change both together.
const Registrar reportRegistrar({
    "report",
    "the production record as one HTML page with charts, from the journal or the database",
    "usage: kvz report -o FILE [--db] [--since WHEN] [--until WHEN] [--station NAME]\n"
    "                  [--job NAME] [--product P] [--programmer N] [--json]\n\n"
    "Writes one HTML page about the boards run (E.P.V lines and on-line programs) in\n"
    "the station's journal, or with --db in the plant's database across all its\n"
    "stations: the period and what was counted; the yield per station and socket\n"
    "as a grid coloured by yield with its counts; the yield per hour (per day when\n"
    "the runs span more than three days); the failures by result code; the time per\n"
    "board; per job (name, revision, SHA-256) and, for runs without a job, per image:\n"
    "boards, passed, failed, yield and median time; and the failed boards (time,\n"
    "station, socket, serial, board ID, job, code and text), the latest 500 of them.\n"
    "A socket whose yield is clearly below the others' (as kvz stats names one) is\n"
    "named at the top.\n\n"
    "The page carries its charting library and its data: it opens offline in any\n"
    "browser, runs no other script and fetches nothing. Its tables hold the same\n"
    "figures as the charts, for a reader without scripts, and it prints on A4.\n"
    "Every text from the records is shown as text.\n\n"
    "  -o, --output FILE  the page to write (replaced whole)\n"
    "  --db               from the plant's database (BRISKO_JOURNAL_DB, else\n"
    "                     Database= in [Journal] of the settings file), summed up by\n"
    "                     the server within 60 seconds\n"
    "  --since WHEN       runs from WHEN on\n"
    "  --until WHEN       runs before WHEN; a date alone takes in that whole day\n"
    "                     (WHEN is UTC: 2026-12-16, 2026-12-16T06:00 or ...T06:00:00)\n"
    "  --station NAME     runs of the station NAME\n"
    "  --job NAME         runs made from the job named NAME\n"
    "  --product P        runs of product P\n"
    "  --programmer N     runs of the programmer on line N, or with USB serial\n"
    "                     number N\n"
    "  --json             the file and its counts as JSON\n\n"
    "Times per board are counted to three significant digits from the journal; the\n"
    "database gives its medians exactly. The console's Report button writes the\n"
    "report of the station's whole journal as \"Orva Family Brisko Report.html\" in\n"
    "the data folder and opens it in the browser.\n",
    RunReport,
});

}  // namespace
}  // namespace cli
