#pragma once
// The production report: the boards run (E.P.V lines and on-line programs) summed
// up while they are read, in memory that does not grow with the records, and
// written as one HTML page that carries its charting library, its data and its
// tables, so that it opens offline anywhere, runs no other script and fetches
// nothing.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "journal/journal.h"

namespace journal {

// For an E.P.V line the journal knows what the programmer's store holds by name,
// size, pages and the modify time of the load header; the content's SHA-256 is
// that of this programmer's last load on this station when that load succeeded
// and left the same. A failed load leaves the store damaged and a self-test's
// full erase leaves it empty: after either nothing is known. A firmware update
// rewrites the programmer's controller, not its store.
// Read in journal order, it keeps one image per programmer.
class StoreDigests {
public:
    void Fill(Record& r);

private:
    std::map<std::pair<std::string, std::string>, Image> loaded_;
};

// The operations that write a target: a board's run.
bool IsBoardRun(const Record& r);

struct Tally {
    std::int64_t runs = 0, passes = 0;
    std::int64_t failures() const { return runs - passes; }
    double yield() const {
        return runs ? 100.0 * static_cast<double>(passes) / static_cast<double>(runs) : 0.0;
    }
    void Add(bool passed, std::int64_t count = 1) {
        runs += count;
        if (passed) passes += count;
    }
};

// A programmer (or socket) is below the others when it ran at least kMinRuns
// boards, the others together as many, and its yield is at least kYieldGap
// percentage points below theirs; `others` gets their yield.
inline constexpr std::int64_t kMinRuns = 5;
inline constexpr std::int64_t kYieldGap = 10;
bool BelowTheOthers(const Tally& one, const Tally& all, double* others);

// Durations counted by their value cut to three significant digits (12 345 ms
// counts as 12 300 ms), so that millions of runs take a few thousand counters
// and the median is within 1%.
class DurationCounts {
public:
    // Below 0 counts as 0, beyond kLongest (about 31 years) as kLongest.
    static constexpr std::int64_t kLongest = 1000000000000;
    static std::int64_t Bucket(std::int64_t ms);
    void Add(std::int64_t ms, std::int64_t count = 1);
    std::int64_t total() const { return total_; }
    // The lower median's bucket; 0 when there is none.
    std::int64_t Median() const;
    const std::map<std::int64_t, std::int64_t>& counts() const { return counts_; }

private:
    std::map<std::int64_t, std::int64_t> counts_;
    std::int64_t total_ = 0;
};

struct FailedBoard {
    std::string time, station;
    int line = 0;
    std::string serial, board, job, operation;
    int code = 0;
    std::string text;
};

// A row of the job and image table: runs from a job by the job's name, revision and
// SHA-256; other runs by their image's name and SHA-256 (no revision).
struct GroupKey {
    bool job = false;
    std::string name, revision, sha256;
    bool operator<(const GroupKey& o) const {
        return std::tie(job, name, revision, sha256) <
               std::tie(o.job, o.name, o.revision, o.sha256);
    }
};
struct Group {
    Tally tally;
    std::int64_t median_ms = 0;  // set by the source: from the counts, or the server's
    DurationCounts durations;
};

struct ReportData {
    // The failed boards kept: the latest this many, so that a journal of any length
    // makes a report of bounded size.
    static constexpr std::size_t kFailedKept = 500;

    std::string source;                // "the journal of station ...", "the plant's database ..."
    std::vector<std::string> counted;  // the filters, as the reader sees them
    std::string first, last;           // the first and last run counted (times as recorded)
    Tally all;
    std::map<std::pair<std::string, int>, Tally> sockets;          // station, line
    std::map<std::string, Tally> hours;                            // "2026-12-16T06"
    std::map<int, std::pair<std::int64_t, std::string>> failures;  // code: count, a text
    DurationCounts durations;
    std::map<GroupKey, Group> groups;
    std::deque<FailedBoard> failed;  // oldest first
    std::int64_t failedTotal = 0;

    // Counts a board run (others are passed over); the caller filters.
    void Add(const Record& r);
    // Keeps `b` among the latest failures (given in time order).
    void KeepFailed(FailedBoard b);
    // Each group's median from its counts (the journal's way; --db has the server's).
    void SetMedians();
};

// The sockets below the others, as "station No.NN: yield Y%, the others Z%".
std::vector<std::string> SocketsBelowOthers(const ReportData& data);

// A text of a record as HTML shows it: control codes and bytes that are no UTF-8
// as "\x1b", then <, >, &, " and ' as entities.
std::string HtmlText(std::string_view text);

// The whole page. `generated` is the time it was made; `nonce` allows its scripts
// (its own and the library's) and its style, nothing else.
std::string RenderReport(const ReportData& data, std::string_view generated,
                         std::string_view nonce);

// "Orva Family Brisko Report.html" in the data folder: the console's report.
std::filesystem::path ReportPath(const std::filesystem::path& data_folder);
// The report of the whole journal of the data folder, written to `file` (readable
// by all: it holds no ID code); an Error naming the journal or the file when the one
// could not be read or the other not written. `generated` as for RenderReport.
base::Status WriteJournalReport(const std::filesystem::path& data_folder,
                                const std::filesystem::path& file, std::string_view generated);

// The charting library as it is compiled in.
std::string_view ChartLibrary();

}  // namespace journal
