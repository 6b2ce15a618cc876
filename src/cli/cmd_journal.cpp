// kvz journal and kvz stats: the station's production record, shown and summed up.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <tuple>

#include "cli/command.h"
#include "cli/journal_query.h"
#include "cli/journal_rotate.h"
#include "cli/journal_sync.h"
#include "cli/json.h"
#include "journal/journal.h"
#include "journal/report.h"

namespace cli {
namespace {

// A text cell. One that a spreadsheet would take for a formula (=, +, -, @, a tab or
// a carriage return first) is quoted with a single quote before it, so that it is
// read as text.
std::string CsvField(const std::string& text) {
    // The test looks at the raw text. After escaping, a leading tab or carriage return would begin
    // with a backslash and be missed.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    // Control codes, line breaks among them, come out of this as visible characters. That leaves
    // the comma and the double quote as the characters that force a field into quotes.
    const std::string shown = EscapedText(text);
    if (!formula && shown.find_first_of(",\"") == std::string::npos) return shown;
    // Formula texts are quoted even without a comma in them, and quotes inside are doubled as CSV
    // wants. So =1+2 becomes "'=1+2", while a"b becomes "a""b" and plain text is returned above
    // without quotes.
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : shown) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Gives milliseconds as seconds with three decimals: 49 becomes "0.049 s" and -1500 becomes
// "-1.500 s". The sign is printed apart from the digits, so a value such as -5 keeps its minus
// although its whole seconds are 0.
std::string Seconds(std::int64_t ms) {
    // The magnitude as unsigned: the most negative value has none as signed.
    const std::uint64_t magnitude =
        ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    // The longest result has a sign, 16 digits, the point, three decimals and " s", which is 23
    // characters and the closing zero.
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu.%03llu s", ms < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000),
                  static_cast<unsigned long long>(magnitude % 1000));
    return text;
}

int RunJournal(Context& ctx) {
    // Both of these are separate commands behind a flag. They are tried before the other options
    // are read, so the arguments that remain are theirs to accept or refuse, and --sync wins when
    // both are given.
    if (TakeFlag(ctx.args, "sync")) return RunJournalSync(ctx);
    if (TakeFlag(ctx.args, "rotate")) return RunJournalRotate(ctx);
    Filter filter;
    if (const int r = TakeTimes(ctx, "kvz journal", filter); r != kOk) return r;
    std::string text;
    if (const int r = TakeName(ctx.args, ctx.err, "kvz journal", "programmer", filter.programmer);
        r != kOk)
        return r;
    if (const int r = TakeText(ctx.args, ctx.err, "kvz journal", "product", filter.product);
        r != kOk)
        return r;
    // The value may be any start of the digest, from 1 to 64 digits, 64 being a whole SHA-256. It
    // is put into lower case first, so 3FA9 selects the same records as 3fa9. An empty value is
    // refused, since an empty start would fit each digest.
    if (TakeOption(ctx.args, "image", text)) {
        text = Lower(text);
        if (text.empty() || text.size() > 64 ||
            text.find_first_not_of("0123456789abcdef") != std::string::npos) {
            ctx.err << "kvz journal: --image needs the start of a SHA-256 in hexadecimal digits\n";
            return kUsage;
        }
        filter.image = text;
    }
    if (const int r = TakeJobFilter(ctx, "kvz journal", filter); r != kOk) return r;
    if (const int r = TakeText(ctx.args, ctx.err, "kvz journal", "board", filter.board); r != kOk)
        return r;
    filter.failed = TakeFlag(ctx.args, "failed");
    const bool csv = TakeFlag(ctx.args, "csv");
    if (const int r = RefuseRest(ctx.args, ctx.err, "journal"); r != kOk) return r;
    // This is tested after the other arguments, and before the journal is opened, so a wrong
    // command line prints no part of a table.
    if (csv && ctx.json) {
        ctx.err << "kvz journal: --csv and --json exclude each other\n";
        return kUsage;
    }

    // The column heads with the first record (or after a journal read whole), so
    // that a journal that can not be read prints no table at all.
    bool headed = false;
    // May be called any number of times and prints once. With --json it prints nothing, so the
    // output stays one object per line.
    const auto heads = [&] {
        if (headed) return;
        headed = true;
        if (csv) {
            // The 23 names stand in the order in which the row further down writes its fields. A
            // column added here needs its value at the same place there. Lines end in CR LF in
            // both.
            ctx.out
                << "id,time,duration_ms,station,user,program,version,line,port_path,serial,product,"
                   "operation,image_name,image_sha256,image_size,image_pages,image_stamp,"
                   "result_code,result_text,job_name,job_revision,job_sha256,board_id\r\n";
        } else if (!ctx.json) {
            char head[256];
            // The widths are those of the row format below; a change to one has to be made in the
            // other too.
            std::snprintf(head, sizeof head,
                          "%-24s %-12s %-3s %-10s %-8s %-12s %-20s %-12s %-16s %-4s %9s  %s\n",
                          "TIME (UTC)", "STATION", "NO.", "SERIAL", "OPER.", "PRODUCT", "IMAGE",
                          "SHA-256", "BOARD", "CODE", "DURATION", "RESULT");
            ctx.out << head;
        }
    };
    // Records are handled one at a time as they are read, so the journal is not held in memory. A
    // read that fails late may therefore follow rows that are already printed; the exit code is
    // what tells that the output is not whole.
    const bool readWhole = ReadJournal(ctx, "kvz journal", [&](const journal::Record& r) {
        if (!filter.Matches(r)) return;
        heads();
        if (ctx.json) {
            ctx.out << journal::ToJson(r) << "\n";
        } else if (csv) {
            // An empty image stands in for a record without one, so its text cells come out empty.
            // Size and pages are numbers and would print as 0, so they test r.image themselves.
            // The reference copies nothing, as both choices are existing objects.
            const journal::Image none;
            const journal::Image& image = r.image ? *r.image : none;
            ctx.out << r.id << "," << r.time << "," << r.duration_ms << "," << CsvField(r.station)
                    << "," << CsvField(r.user) << "," << CsvField(r.program) << ","
                    << CsvField(r.version) << "," << r.line << "," << CsvField(r.port_path) << ","
                    << CsvField(r.serial) << "," << CsvField(r.product) << ","
                    << CsvField(r.operation) << "," << CsvField(image.name) << "," << image.sha256
                    << "," << (r.image ? std::to_string(image.size) : "") << ","
                    << (r.image ? std::to_string(image.pages) : "") << "," << CsvField(image.stamp)
                    << "," << r.result_code << "," << CsvField(r.result_text) << ","
                    << (r.job ? CsvField(r.job->name) : "") << ","
                    << (r.job ? CsvField(r.job->revision) : "") << ","
                    << (r.job ? r.job->sha256 : "") << "," << CsvField(r.board) << "\r\n";
        } else {
            char line[512];
            char no[8];
            std::snprintf(no, sizeof no, "%02d", r.line);
            // The c_str() pointers belong to temporary strings that live until the end of this
            // whole statement. They are valid for the call, but could not be stored in variables
            // beforehand. The digest is cut to its first 12 digits for the table.
            std::snprintf(
                line, sizeof line,
                "%-24s %-12s %-3s %-10s %-8s %-12s %-20s %-12s %-16s %-4d %9s  %s\n",
                r.time.c_str(), EscapedText(r.station).c_str(), r.line ? no : "-",
                EscapedText(r.serial).c_str(), EscapedText(r.operation).c_str(),
                EscapedText(r.product).c_str(), r.image ? EscapedText(r.image->name).c_str() : "-",
                r.image && !r.image->sha256.empty() ? r.image->sha256.substr(0, 12).c_str() : "-",
                r.board.empty() ? "-" : EscapedText(r.board).c_str(), r.result_code,
                Seconds(r.duration_ms).c_str(), EscapedText(r.result_text).c_str());
            ctx.out << line;
        }
    });
    // Returning before the call below matters: when the read fails before a record has matched, no
    // heads are printed.
    if (!readWhole) return kFailed;
    // For a journal that was read whole but had no matching record this prints the heads alone, so
    // an empty answer still looks like a table.
    heads();
    return kOk;
}

// The middle of a <= b, without the sum that overflows for two very long durations.
std::int64_t Middle(std::int64_t a, std::int64_t b) {
    // Unsigned subtraction gives the true distance even when it does not fit a signed value. Half
    // of it does fit, and the sum stays between a and b. For 1000 and 1501 the distance is 501,
    // its half 250 and the result 1250; an odd distance is rounded towards a.
    const std::uint64_t apart = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return a + static_cast<std::int64_t>(apart / 2);
}

// A group's durations, kept small enough for a journal of millions of runs: those of
// 0 ms to 49 days in 4 bytes each, the others (none, as a rule) as they are.
class Durations {
public:
    // Negative values go to below_, those above 4294967295 ms to above_, the rest to within_. Each
    // value in one list is thus smaller than each in the next, which is what lets At treat the
    // three as one sequence. The test for 0 has to come before the cast, which would turn a
    // negative value into a large positive one.
    void Add(std::int64_t ms) {
        if (ms >= 0 && ms <= std::numeric_limits<std::uint32_t>::max())
            within_.push_back(static_cast<std::uint32_t>(ms));
        else
            (ms < 0 ? below_ : above_).push_back(ms);
    }
    // Sorts in place, so it is not const, but the result does not depend on how often it is
    // called, and more values may be added afterwards. With 5 values it takes number 2 counted
    // from 0, with 4 the middle of numbers 1 and 2, and with none it returns 0.
    std::int64_t Median() {
        const size_t n = below_.size() + within_.size() + above_.size();
        if (n == 0) return 0;
        std::sort(below_.begin(), below_.end());
        std::sort(within_.begin(), within_.end());
        std::sort(above_.begin(), above_.end());
        return n % 2 ? At(n / 2) : Middle(At(n / 2 - 1), At(n / 2));
    }

private:
    // The k-th of all, in order; the three are sorted and lie one after the other.
    std::int64_t At(size_t k) const {
        // k must be less than the number of all values, and Median must have sorted the lists.
        // With sizes 1, 3 and 1, k = 4 becomes 3 after the first list, is past the second and ends
        // at above_[0].
        if (k < below_.size()) return below_[k];
        k -= below_.size();
        if (k < within_.size()) return within_[k];
        return above_[k - within_.size()];
    }
    std::vector<std::int64_t> below_;
    // Half the width of the other two lists; since nearly all values land here, this is where the
    // memory is saved.
    std::vector<std::uint32_t> within_;
    std::vector<std::int64_t> above_;
};

// The running sums of one group. Failures and yield are worked out from the two counters when
// asked for, so there is no third number to keep in step.
struct Tally {
    int runs = 0, passes = 0;
    Durations durations;
    // Has to be cleared before the first Add. The counters go on as usual, but median() then
    // returns 0, so it must not be shown for such a tally.
    bool keepDurations = true;

    int failures() const { return runs - passes; }
    // In percent: 19 passes of 20 runs give 95.0. The 100.0 makes the whole expression
    // floating-point, and a group without runs gives 0 instead of a division by zero.
    double yield() const { return runs ? 100.0 * passes / runs : 0.0; }
    std::int64_t median() { return durations.Median(); }
    // Result code 0 counts as a pass, and each other code as a failure. The duration is kept for
    // both, so a median covers failed runs too.
    void Add(const journal::Record& r) {
        ++runs;
        if (r.result_code == 0) ++passes;
        if (keepDurations) durations.Add(r.duration_ms);
    }
};

// Reads the journal once and adds each record to all its groups on the way, then prints either one
// JSON object or the tables. Nothing is printed before the read has ended, so a journal that can
// not be read gives no partial sums.
int RunStats(Context& ctx) {
    Filter filter;
    if (const int r = TakeTimes(ctx, "kvz stats", filter); r != kOk) return r;
    if (const int r = TakeJobFilter(ctx, "kvz stats", filter); r != kOk) return r;
    if (const int r = RefuseRest(ctx.args, ctx.err, "stats"); r != kOk) return r;

    // A programmer: its station, line and serial number.
    using ProgrammerKey = std::tuple<std::string, int, std::string>;
    // The map keeps its keys sorted, so the tables come out by station, then line, then serial
    // number. A programmer moved to another line counts as a new one.
    std::map<ProgrammerKey, Tally> programmers;
    // An image: its SHA-256 (empty when not known), name and size.
    using ImageKey = std::tuple<std::string, std::string, std::uint64_t>;
    // All three parts make the key, so the same content under two file names is shown as two
    // images.
    std::map<ImageKey, Tally> images;
    // A job: its name, revision and SHA-256; runs without a job are not among them.
    using JobKey = std::tuple<std::string, std::string, std::string>;
    std::map<JobKey, Tally> jobs;
    Tally all;
    all.keepDurations = false;  // its median is not shown
    const bool readWhole = ReadJournal(ctx, "kvz stats", [&](const journal::Record& r) {
        // Loads, erases and the other operations that are not a board run are left out before
        // anything is counted.
        if (!journal::IsBoardRun(r) || !filter.Matches(r)) return;
        programmers[{r.station, r.line, r.serial}].Add(r);
        const journal::Image none;
        const journal::Image& image = r.image ? *r.image : none;
        // Runs without an image share the key of an empty one and form a group of their own, so
        // the runs of all images add up to the total.
        images[{image.sha256, image.name, image.size}].Add(r);
        if (r.job) jobs[{r.job->name, r.job->revision, r.job->sha256}].Add(r);
        // Receives the same records as the programmers' groups. The comparison below relies on
        // that: each programmer's counts are contained in these.
        all.Add(r);
    });
    if (!readWhole) return kFailed;

    std::vector<std::string> below;
    for (auto& [key, tally] : programmers) {
        double others = 0;
        // The call gets the programmer's own counts and the totals, and hands back the yield of
        // the others for the message. The sentence is built once here and used by both forms of
        // output.
        if (journal::BelowTheOthers({tally.runs, tally.passes}, {all.runs, all.passes}, &others)) {
            char text[256];
            std::snprintf(text, sizeof text, "No.%02d %s on %s: yield %.1f%%, the others %.1f%%",
                          std::get<1>(key), EscapedText(std::get<2>(key)).c_str(),
                          EscapedText(std::get<0>(key)).c_str(), tally.yield(), others);
            below.push_back(text);
        }
    }

    if (ctx.json) {
        // These start as empty arrays, so a list without entries is written as [] and not as null.
        Json perProgrammer = Json::array(), perImage = Json::array(), belowOthers = Json::array(),
             perJob = Json::array();
        // The reference is not const because median() sorts the stored durations.
        for (auto& [key, t] : programmers) {
            perProgrammer.push_back({{"station", Text(std::get<0>(key))},
                                     {"line", std::get<1>(key)},
                                     {"serial", Text(std::get<2>(key))},
                                     {"runs", t.runs},
                                     {"passes", t.passes},
                                     {"failures", t.failures()},
                                     {"yield", t.yield()},
                                     {"median_ms", t.median()}});
        }
        for (auto& [key, t] : images) {
            perImage.push_back({{"sha256", Text(std::get<0>(key))},
                                {"name", Text(std::get<1>(key))},
                                {"size", std::get<2>(key)},
                                {"runs", t.runs},
                                {"passes", t.passes},
                                {"failures", t.failures()},
                                {"yield", t.yield()},
                                {"median_ms", t.median()}});
        }
        for (auto& [key, t] : jobs) {
            perJob.push_back({{"name", Text(std::get<0>(key))},
                              {"revision", Text(std::get<1>(key))},
                              {"sha256", Text(std::get<2>(key))},
                              {"runs", t.runs},
                              {"passes", t.passes},
                              {"failures", t.failures()},
                              {"yield", t.yield()},
                              {"median_ms", t.median()}});
        }
        for (const auto& text : below) belowOthers.push_back(Text(text));
        // The arrays are moved into the object, as nothing uses them after this.
        ctx.out << Dump({{"programmers", std::move(perProgrammer)},
                         {"images", std::move(perImage)},
                         {"jobs", std::move(perJob)},
                         {"below_the_others", std::move(belowOthers)}})
                << "\n";
        return kOk;
    }

    // One buffer serves the heads and rows of all the tables; each text is sent to the output
    // before the next is formatted.
    char line[512];
    ctx.out << "Boards run (E.P.V lines and on-line programs): " << all.runs << "\n\n";
    std::snprintf(line, sizeof line, "%-12s %-3s %-10s %6s %6s %6s %7s %10s\n", "STATION", "NO.",
                  "SERIAL", "RUNS", "PASS", "FAIL", "YIELD", "MEDIAN");
    ctx.out << "Per programmer\n" << line;
    for (auto& [key, t] : programmers) {
        // The columns line up with the heads through matching widths: two digits and two spaces
        // fill the place of "%-3s ", and "%6.1f%%" is 7 wide like the head YIELD.
        std::snprintf(line, sizeof line, "%-12s %02d  %-10s %6d %6d %6d %6.1f%% %10s\n",
                      EscapedText(std::get<0>(key)).c_str(), std::get<1>(key),
                      EscapedText(std::get<2>(key)).c_str(), t.runs, t.passes, t.failures(),
                      t.yield(), Seconds(t.median()).c_str());
        ctx.out << line;
    }
    std::snprintf(line, sizeof line, "%-20s %-12s %8s %6s %6s %6s %7s %10s\n", "IMAGE", "SHA-256",
                  "SIZE", "RUNS", "PASS", "FAIL", "YIELD", "MEDIAN");
    ctx.out << "\nPer image\n" << line;
    for (auto& [key, t] : images) {
        const std::string& sha = std::get<0>(key);
        // The size is cast because %llu needs unsigned long long, which std::uint64_t is not on
        // every platform.
        std::snprintf(line, sizeof line, "%-20s %-12s %8llu %6d %6d %6d %6.1f%% %10s\n",
                      EscapedText(std::get<1>(key)).c_str(),
                      sha.empty() ? "-" : sha.substr(0, 12).c_str(),
                      static_cast<unsigned long long>(std::get<2>(key)), t.runs, t.passes,
                      t.failures(), t.yield(), Seconds(t.median()).c_str());
        ctx.out << line;
    }
    // The job table is left out when no counted run came from a job, whereas the JSON object has
    // its "jobs" list in either case.
    if (!jobs.empty()) {
        std::snprintf(line, sizeof line, "%-20s %-10s %-12s %6s %6s %6s %7s %10s\n", "JOB",
                      "REVISION", "SHA-256", "RUNS", "PASS", "FAIL", "YIELD", "MEDIAN");
        ctx.out << "\nPer job\n" << line;
        for (auto& [key, t] : jobs) {
            std::snprintf(line, sizeof line, "%-20s %-10s %-12s %6d %6d %6d %6.1f%% %10s\n",
                          EscapedText(std::get<0>(key)).c_str(),
                          EscapedText(std::get<1>(key)).c_str(),
                          std::get<2>(key).substr(0, 12).c_str(), t.runs, t.passes, t.failures(),
                          t.yield(), Seconds(t.median()).c_str());
            ctx.out << line;
        }
    }
    for (const auto& b : below) ctx.out << "\nBelow the others: " << b << "\n";
    return kOk;
}

// The sync and rotate parts of the usage come from macros that must expand to string literals, as
// they are joined to the text before them. The doubled backslash makes the help show \x1b as four
// visible characters.
const Registrar journalRegistrar({
    "journal",
    "the station's production record: which image went onto which board, when, and the result",
    "usage: kvz journal [--since WHEN] [--until WHEN] [--programmer N] [--product P]\n"
    "                   [--failed] [--image SHA] [--job NAME] [--board ID]\n"
    "                   [--json | --csv]\n"
    "       kvz journal --sync [--json]\n"
    "       kvz journal --rotate [--json]\n\n"
    "Shows the records of the journal \"Orva Family Brisko Journal.jsonl\" in the data\n"
    "folder: one per programmer and operation that wrote a programmer or a target\n"
    "(load, each line of an E.P.V, on-line program, erase, firmware, self-test), from\n"
    "the console, Tavik and kvz alike, oldest first. Each record holds its id, the\n"
    "start time (UTC) and duration, the station, user, program and version, the\n"
    "programmer (line, USB port path, USB serial number), the product, the operation,\n"
    "the image (file name, SHA-256 of its content, size, pages and the stamp: the\n"
    "modify time its load header carries; for an E.P.V line what the programmer's\n"
    "store holds, none when it is empty, its SHA-256 taken from that programmer's\n"
    "last load on this station with the same name, size, pages and stamp, unless a\n"
    "failed load or a self-test came between), the result (code 0 is success) and,\n"
    "for a run from a job (--job), the job's name, revision and SHA-256 and the\n"
    "board's ID. Never the ID code.\n\n"
    "  --since WHEN    records from WHEN on\n"
    "  --until WHEN    records before WHEN; a date alone takes in that whole day\n"
    "                  (WHEN is UTC: 2026-12-16, 2026-12-16T06:00 or ...T06:00:00)\n"
    "  --programmer N  the programmer on line N, or with USB serial number N\n"
    "  --product P     records of product P\n"
    "  --failed        only the records whose result is not success\n"
    "  --image SHA     records of the image whose SHA-256 starts with SHA\n"
    "  --job NAME      records of operations run from the job named NAME\n"
    "  --board ID      records of the board with ID (its barcode): which job and\n"
    "                  image went onto it, when, where and with what result\n"
    "  --json          one JSON object per line, as the journal keeps it\n"
    "  --csv           comma-separated values with a header line, for a spreadsheet;\n"
    "                  a text beginning with = + - @, a tab or a carriage return has\n"
    "                  a ' before it, so that the spreadsheet takes it as text\n\n"
    "A control code or a byte that is no UTF-8 in a record's text is shown as \\x1b\n"
    "(one per byte), never sent to the terminal as it is.\n\n"
    "A line of the journal that is not a whole record (cut short by a power loss) is\n"
    "skipped with a warning on standard error naming its line; the records after it\n"
    "are shown. A record that could not be written makes the operation's command\n"
    "exit with code 8 after the operation itself succeeded. A journal that can not\n"
    "be read (a symbolic link, a FIFO, a folder, a device, a read error) makes kvz\n"
    "journal and kvz stats exit 1, naming it; a missing journal has no "
    "records.\n\n" KVZ_JOURNAL_SYNC_HELP KVZ_JOURNAL_ROTATE_HELP,
    RunJournal,
});

// The limits named in the text, 5 boards and 10 percentage points, are not set in RunStats, which
// leaves the decision to journal::BelowTheOthers. Whoever changes them there has to change this
// text as well.
const Registrar statsRegistrar({
    "stats",
    "runs, passes, failures, yield and median time per programmer and per image",
    "usage: kvz stats [--since WHEN] [--until WHEN] [--job NAME] [--json]\n\n"
    "Sums up the boards run (E.P.V lines and on-line programs) in the station's\n"
    "journal, per programmer (station, line, USB serial number) and per image\n"
    "(SHA-256, name, size): runs, passes, failures, the yield (passes of runs) and\n"
    "the median duration, and per job (name, revision, SHA-256) for runs made from a\n"
    "job. WHEN is as for kvz journal; --job NAME counts only runs of that job.\n\n"
    "A programmer whose yield is clearly below the others' is named: it ran at least\n"
    "5 boards, the others together at least 5, and its yield is 10 percentage points\n"
    "or more below theirs. Its socket, cable or adapter is the first suspect.\n",
    RunStats,
});

}  // namespace
}  // namespace cli
