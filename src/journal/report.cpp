/*
 * Turns the journal's records into one self-contained HTML page on yields, failures and times per
 * board. Each record first passes StoreDigests::Fill, which may add a digest learned from an
 * earlier load, and then ReportData::Add, which counts it into running tallies, so the journal is
 * never held in memory as a whole. The records must come in journal order, because Fill depends on
 * what was loaded before. After the last one SetMedians must run, and only then RenderReport,
 * which reads the stored group medians. The page's script draws its charts from a JSON block that
 * RenderReport fills alongside the tables.
 */
#include "journal/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "base/safe_file.h"
#include "base/utf8_text.h"

namespace journal {
namespace {

using Json = nlohmann::ordered_json;

using base::VisibleText;

// Rounds to one decimal, so 2499 passes of 2500 (99.96%) read "100.0%"; Band goes by the counts
// and still gives that tally 9, not 10.
std::string Percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", value);
    return text;
}

// Milliseconds in, seconds with one decimal out: 12340 gives "12.3 s".
std::string SecondsText(std::int64_t ms) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string Number(std::int64_t n) {
    return std::to_string(n);
}

// The yield's colour band, 0 (below 50%) to 10 (100%), as a class of the page's
// style: no style attribute, which the page's policy would refuse.
int Band(const Tally& t) {
    // An empty tally has no yield to place. ReportData::Add creates a socket's tally together with
    // its first run, so such a cell does not reach the grid that way.
    if (!t.runs) return -1;
    // Full yield is decided on the counts, so band 10 means that not one board failed, whatever a
    // division would round to.
    if (t.passes == t.runs) return 10;
    const double y = t.yield();
    // From 50% up each band is five points wide: 72.5% gives 22.5 / 5 = 4.5, so band 4. The cap at
    // 9 keeps band 10 for the test above.
    return y < 50.0 ? 0 : std::min(9, static_cast<int>((y - 50.0) / 5.0));
}

// Data for the script: valid UTF-8 always, and no '<', '>' or '&' left as they
// are, so that no text can end the script element it stands in.
std::string ScriptJson(const Json& value) {
    // dump() throws on a string that is not valid UTF-8, so text from records has to go through
    // JText before it gets here.
    const std::string dumped = value.dump();
    std::string out;
    out.reserve(dumped.size());
    for (const char c : dumped) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// The way for a record's text into the chart data; a plain assignment would hand its raw bytes to
// dump().
Json JText(std::string_view text) {
    return VisibleText(text);
}

// One point of the yield chart and one row of the table under it.
struct Period {
    std::string label;
    Tally tally;
};

// Hours when the runs lie within three days, else days.
std::vector<Period> Periods(const std::map<std::string, Tally>& hours, bool* byDay) {
    *byDay = false;
    // The keys are the first 13 characters of a record's time, "2026-12-16T06", so the map's text
    // order is time order and its ends are the earliest and latest hour.
    if (!hours.empty()) {
        // Only the dates are compared, midnight to midnight: the 16th to the 18th is 48 hours and
        // stays hourly, the 16th to the 19th is 72 and goes by day. A date that does not parse
        // leaves the hours.
        const auto first = ParseTime(hours.begin()->first.substr(0, 10));
        const auto last = ParseTime(hours.rbegin()->first.substr(0, 10));
        *byDay = first && last && *last - *first >= std::chrono::hours(72);
    }
    std::vector<Period> periods;
    for (const auto& [hour, tally] : hours) {
        // The key "2026-12-16T06" becomes "2026-12-16 06:00". The second substr needs a key of at
        // least 11 characters, which holds because ReportData::Add files no shorter time under an
        // hour.
        const std::string label =
            *byDay ? hour.substr(0, 10) : hour.substr(0, 10) + " " + hour.substr(11, 2) + ":00";
        // Hours of one day are neighbours in the sorted map, so comparing with the last period is
        // enough to merge them. An hour or day without runs gets no period.
        if (periods.empty() || periods.back().label != label) periods.push_back({label, {}});
        periods.back().tally.runs += tally.runs;
        periods.back().tally.passes += tally.passes;
    }
    return periods;
}

// A half-open range in milliseconds: `from` belongs to the bin, `to` to the next one.
struct Bin {
    std::int64_t from, to, count;
};

// About twenty bins of 1, 2 or 5 times a power of ten milliseconds.
std::vector<Bin> Histogram(const DurationCounts& durations) {
    std::vector<Bin> bins;
    const auto& counts = durations.counts();
    if (counts.empty()) return bins;
    const std::int64_t low = counts.begin()->first, high = counts.rbegin()->first;
    // The width is the first of 1, 2, 5, 10, 20, 50 and so on that divides the span at most 20
    // times. For 12300 to 58900 ms the span is 46600: 1000 gives 46, 2000 gives 23, 5000 gives 9,
    // so the width is 5000.
    const std::int64_t span = high - low;
    std::int64_t width = 0;
    for (std::int64_t step = 1; !width; step *= 10) {
        for (const std::int64_t m : {1, 2, 5}) {
            // The second condition ends the search for a huge span before `step` could overflow.
            if (span / (step * m) <= 20 || step > INT64_MAX / 100) {
                width = step * m;
                break;
            }
        }
    }
    // Rounding the start down to a multiple of the width gives round axis labels: 12300 with width
    // 5000 starts at 10000. This can add a bin, so there may be 22 of them. Durations are never
    // negative here, since Bucket turns those into 0.
    const std::int64_t start = low / width * width;
    for (const auto& [ms, count] : counts) {
        const std::int64_t from = start + (ms - start) / width * width;
        // The counts come in ascending order, so a value belongs to the last bin or to a later
        // one, never to an earlier one.
        if (bins.empty() || bins.back().from != from) {
            // Empty bins between keep the axis even.
            while (!bins.empty() && bins.back().from + width < from)
                bins.push_back({bins.back().from + width, bins.back().from + 2 * width, 0});
            bins.push_back({from, from + width, 0});
        }
        bins.back().count += count;
    }
    return bins;
}

// The classes y0 to y10 are the bands that Band returns, and "none" is the cell of a station
// without that socket; a change of bands must be made in both places. The print rules ask for
// exact colours because browsers may otherwise drop the backgrounds, and with them the grid's
// bands.
const char* const kStyle = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 13px; color: #222; margin: 16px; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 18px 0 6px; border-bottom: 1px solid #bbb; }
p.about { margin: 2px 0; color: #444; }
p.alert { background: #fde2e1; border-left: 4px solid #c0392b; padding: 6px 8px; font-weight: bold; }
table { border-collapse: collapse; margin: 4px 0; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: left; vertical-align: top; }
td.n, th.n { text-align: right; }
table.grid td { text-align: center; min-width: 60px; }
table.grid small { display: block; font-size: 10px; color: #333; }
td.y0 { background: #e74c3c; } td.y1 { background: #ec6a3c; } td.y2 { background: #f0883c; }
td.y3 { background: #f3a43e; } td.y4 { background: #f5bf42; } td.y5 { background: #f1d54a; }
td.y6 { background: #d9dd55; } td.y7 { background: #b5d65d; } td.y8 { background: #8fcc63; }
td.y9 { background: #6cc168; } td.y10 { background: #4caf50; } td.none { background: #eee; }
.chart { position: relative; height: 240px; max-width: 900px; }
table.figures { font-size: 11px; }
@media print {
  @page { size: A4; margin: 12mm; }
  body { margin: 0; font-size: 10px; }
  .chart { height: 180px; max-width: 180mm; }
  h2 { break-after: avoid; }
  tr, .chart { break-inside: avoid; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";

// The canvas ids and the keys of `data` must match what RenderReport writes. A canvas that is
// missing is passed over, and the number of charts drawn is left on the body as data-charts-drawn.
// The text must not contain a closing parenthesis followed directly by a double quote, which would
// end the raw string.
const char* const kScript = R"(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var drawn = 0;
  function draw(id, config) {
    var canvas = document.getElementById(id);
    if (!canvas) return;
    config.options = Object.assign({ responsive: true, maintainAspectRatio: false, animation: false,
                                     plugins: { legend: { display: false } } }, config.options || {});
    new Chart(canvas, config);
    drawn++;
  }
  draw('chart-yield', { type: 'line',
    data: { labels: data.periods.labels,
            datasets: [{ label: 'Yield %', data: data.periods.yield, borderColor: '#1f6fb2',
                         backgroundColor: '#1f6fb2', tension: 0 }] },
    options: { scales: { y: { min: 0, max: 100, title: { display: true, text: 'yield %' } } } } });
  draw('chart-failures', { type: 'bar',
    data: { labels: data.failures.labels,
            datasets: [{ label: 'Failures', data: data.failures.counts, backgroundColor: '#c0392b' }] },
    options: { indexAxis: 'y' } });
  draw('chart-durations', { type: 'bar',
    data: { labels: data.durations.labels,
            datasets: [{ label: 'Boards', data: data.durations.counts, backgroundColor: '#1f6fb2',
                         barPercentage: 1.0, categoryPercentage: 1.0 }] },
    options: { scales: { x: { title: { display: true, text: 'seconds' } },
                         y: { title: { display: true, text: 'boards' } } } } });
  document.body.setAttribute('data-charts-drawn', String(drawn));
})();
)";

// A file's name without its extension.
std::string Title(const std::string& name) {
    // Only the last extension goes: "a.b.bin" gives "a.b". A name whose only dot comes first, as
    // ".bin", is kept whole.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The store keeps the first 16 characters of the loaded file's title.
bool SameTitle(const std::string& loaded, const std::string& stored) {
    // A prefix counts only when the stored title has the full 16 characters: "Brisko_Family_Co"
    // matches "Brisko_Family_Control.bin", while a shorter stored title must be equal.
    const std::string a = Title(loaded), b = Title(stored);
    return a == b || (b.size() == 16 && a.compare(0, 16, b) == 0);
}

}  // namespace

// Follows what each programmer's store holds, keyed by station and serial, so that an "epv" record
// without a digest can take that of the load before it. It has to run before ReportData::Add,
// which groups by digest. Without a serial the programmer can not be told apart, and the record is
// left alone.
void StoreDigests::Fill(Record& r) {
    if (r.serial.empty()) return;
    const auto key = std::make_pair(r.station, r.serial);
    if (r.operation == "load" && r.result_code == 0 && r.image) {
        loaded_[key] = *r.image;
    } else if (r.operation == "load" || r.operation == "selftest") {
        // After a failed load, a load without an image or a selftest, the earlier image is no
        // longer taken to be in the store, so later "epv" records get no digest from it. The
        // remaining operations leave the entry as it is.
        loaded_.erase(key);
    } else if (r.operation == "epv" && r.image && r.image->sha256.empty()) {
        const auto found = loaded_.find(key);
        if (found == loaded_.end()) return;
        const Image& load = found->second;
        // The stamps can contradict each other only when both are known; a missing one does not
        // stop the match.
        const bool sameStamp =
            load.stamp.empty() || r.image->stamp.empty() || load.stamp == r.image->stamp;
        // Size, pages and title must agree as well. On a mismatch the digest stays empty rather
        // than naming an image that may not be the one written.
        if (load.size == r.image->size && load.pages == r.image->pages && sameStamp &&
            SameTitle(load.name, r.image->name))
            r.image->sha256 = load.sha256;
    }
}

// Only these two operations count as boards; loads, erases, firmware updates and selftests do not
// touch the yield.
bool IsBoardRun(const Record& r) {
    return r.operation == "epv" || r.operation == "program";
}

// Compares one tally with the rest of `all`, which must include it. With a gap of 10 points, 4 of
// 30 against 7 of 30 gives 100 * 4 * 30 = 12000 on the left and (700 - 300) * 30 = 12000 on the
// right: exactly the gap, which counts as below.
bool BelowTheOthers(const Tally& one, const Tally& all, double* others) {
    const std::int64_t otherRuns = all.runs - one.runs;
    // Both sides need enough runs for a comparison to mean something. On this return `others` is
    // left unwritten.
    if (one.runs < kMinRuns || otherRuns < kMinRuns) return false;
    const std::int64_t otherPasses = all.passes - one.passes;
    // This double is for display only; it is handed out even when the answer is then false.
    const double theirs = 100.0 * static_cast<double>(otherPasses) / static_cast<double>(otherRuns);
    if (others) *others = theirs;
    // In whole numbers (exact up to 300 million runs each): yields such as 13.3%
    // and 23.3% are exactly 10 points apart, which their doubles are not.
    return 100 * one.passes * otherRuns <= (100 * otherPasses - kYieldGap * otherRuns) * one.runs;
}

// Cuts to three significant digits: 12345 ms has unit 100 and becomes 12300, while 999 stays as it
// is. The loss is below 1%, and a decade has at most 900 keys, which bounds the map however many
// records are added. Anything over kLongest is counted as kLongest.
std::int64_t DurationCounts::Bucket(std::int64_t ms) {
    if (ms < 0) return 0;
    ms = std::min(ms, kLongest);
    std::int64_t unit = 1;
    while (ms / unit >= 1000) unit *= 10;
    return ms / unit * unit;
}

// total_ must stay the sum of the counts, because Median finds the middle from it.
void DurationCounts::Add(std::int64_t ms, std::int64_t count) {
    counts_[Bucket(ms)] += count;
    total_ += count;
}

// Walks the sorted buckets until half the runs are passed. For an even number it takes the lower
// middle one: of 4 runs the 2nd, of 5 the 3rd. The result is a bucket's value, so it carries the
// cut made by Bucket.
std::int64_t DurationCounts::Median() const {
    if (!total_) return 0;
    const std::int64_t half = (total_ + 1) / 2;
    std::int64_t seen = 0;
    for (const auto& [ms, count] : counts_) {
        seen += count;
        if (seen >= half) return ms;
    }
    return counts_.rbegin()->first;
}

void ReportData::Add(const Record& r) {
    if (!IsBoardRun(r)) return;
    const bool passed = r.result_code == 0;
    // The times share one fixed format in UTC, so comparing them as text orders them in time, and
    // records may come out of time order.
    if (first.empty() || r.time < first) first = r.time;
    if (last.empty() || r.time > last) last = r.time;
    all.Add(passed);
    sockets[{r.station, r.line}].Add(passed);
    // A time too short to hold an hour still counts in the totals but has no place in the periods.
    if (r.time.size() >= 13) hours[r.time.substr(0, 13)].Add(passed);
    durations.Add(r.duration_ms);
    // The key's first field separates jobs from images, so a job and an image of the same name
    // stay two groups. The digest is part of the key too: a file changed under the same name
    // starts a new group.
    GroupKey key;
    if (r.job) {
        key = {true, r.job->name, r.job->revision, r.job->sha256};
    } else {
        key.name = r.image ? r.image->name : "";
        key.sha256 = r.image ? r.image->sha256 : "";
    }
    Group& group = groups[key];
    group.tally.Add(passed);
    group.durations.Add(r.duration_ms);
    if (passed) return;
    auto& failure = failures[r.result_code];
    ++failure.first;
    // The first text that is not empty stands for the code; later records with other words for it
    // only add to the count.
    if (failure.second.empty()) failure.second = r.result_text;
    KeepFailed({r.time, r.station, r.line, r.serial, r.board, r.job ? r.job->name : "", r.operation,
                r.result_code, r.result_text});
}

// failedTotal counts each failure while the list keeps the last kFailedKept added, so the page can
// say how many there were in all. The oldest is dropped first.
void ReportData::KeepFailed(FailedBoard b) {
    ++failedTotal;
    failed.push_back(std::move(b));
    if (failed.size() > kFailedKept) failed.pop_front();
}

// Call once the last record is added; a group's median_ms does not follow later calls of Add.
void ReportData::SetMedians() {
    for (auto& [key, group] : groups) group.median_ms = group.durations.Median();
}

// Each socket is held against the rest of the whole report, other stations included. The lines are
// plain text, not HTML, so RenderReport still escapes them.
std::vector<std::string> SocketsBelowOthers(const ReportData& data) {
    std::vector<std::string> below;
    for (const auto& [key, tally] : data.sockets) {
        double others = 0;
        if (!BelowTheOthers(tally, data.all, &others)) continue;
        // Large enough for "No.", the longest int with its sign and the terminator, 15 characters
        // together.
        char no[16];
        std::snprintf(no, sizeof no, "No.%02d", key.second);
        below.push_back(VisibleText(key.first) + " " + no + ": yield " + Percent(tally.yield()) +
                        " (" + Number(tally.passes) + " of " + Number(tally.runs) +
                        "), the others " + Percent(others));
    }
    return below;
}

std::string HtmlText(std::string_view text) {
    std::string out;
    // Going byte by byte is enough, since in UTF-8 these five characters never occur inside a
    // longer one. With both quotes escaped the text can also stand in an attribute.
    for (const char c : VisibleText(text)) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// `nonce` goes into the page unescaped, so it must be plain letters and digits. The policy starts
// from 'none' and admits only script and style elements carrying the nonce, which is why
// everything the page needs stands inline.
std::string RenderReport(const ReportData& data, std::string_view generated,
                         std::string_view nonce) {
    const std::string n(nonce);
    std::string h;
    // The chart library is the bulk of the page; reserving for it up front spares repeated copying
    // while the string grows. It is no limit.
    h.reserve(ChartLibrary().size() + 64 * 1024);
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
         "'nonce-" +
         n + "'; style-src 'nonce-" + n + "'; base-uri 'none'; form-action 'none'\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>Production report</title>\n<style nonce=\"" + n + "\">" + kStyle + "</style>\n";
    h += "</head>\n<body>\n<h1>Production report</h1>\n";
    h += "<p class=\"about\" id=\"period\">Boards run (E.P.V lines and on-line programs) " +
         (data.all.runs ? "from " + HtmlText(data.first) + " to " + HtmlText(data.last)
                        : std::string("in the period asked: none")) +
         "</p>\n";
    h += "<p class=\"about\">From " + HtmlText(data.source) +
         "; counted: " + (data.counted.empty() ? std::string("every run") : std::string());
    for (size_t i = 0; i < data.counted.size(); ++i)
        h += (i ? ", " : "") + HtmlText(data.counted[i]);
    h += ". Made " + HtmlText(generated) + ".</p>\n";
    h += "<p class=\"about\" id=\"totals\">" + Number(data.all.runs) +
         (data.all.runs == 1 ? " board, " : " boards, ") + Number(data.all.passes) + " passed, " +
         Number(data.all.failures()) + " failed: yield " + Percent(data.all.yield()) + "</p>\n";
    for (const auto& below : SocketsBelowOthers(data))
        h += "<p class=\"alert below\">Below the others: " + HtmlText(below) + "</p>\n";

    // The grid: a row per station, a column per socket.
    // The columns are the sockets that ran boards, whatever their numbers.
    std::set<int> lines;
    std::vector<std::string> stations;
    for (const auto& [key, tally] : data.sockets) {
        lines.insert(key.second);
        // Comparing with the last name finds each station once because the sockets are ordered by
        // station first.
        if (stations.empty() || stations.back() != key.first) stations.push_back(key.first);
    }
    h += "<h2>Yield per station and socket</h2>\n<table class=\"grid\" "
         "id=\"grid\">\n<tr><th>Station</th>";
    for (const int line : lines) {
        char head[24];
        std::snprintf(head, sizeof head, "No.%02d", line);
        h += std::string("<th>") + (line ? head : "?") + "</th>";
    }
    h += "</tr>\n";
    for (const auto& station : stations) {
        h += "<tr><th>" + HtmlText(station) + "</th>";
        for (const int line : lines) {
            const auto found = data.sockets.find({station, line});
            // A socket that ran nothing at this station gets a dash, which keeps it apart from one
            // whose yield is 0%.
            if (found == data.sockets.end()) {
                h += "<td class=\"none\">-</td>";
                continue;
            }
            const Tally& t = found->second;
            h += "<td class=\"y" + std::to_string(Band(t)) + "\">" + Percent(t.yield()) +
                 "<small>" + Number(t.passes) + "/" + Number(t.runs) + "</small></td>";
        }
        h += "</tr>\n";
    }
    h += "</table>\n";

    // Collects the data for the three charts; each section below adds its key while it writes its
    // table, so chart and table show the same figures.
    Json chart = Json::object();
    bool byDay = false;
    const auto periods = Periods(data.hours, &byDay);
    Json labels = Json::array(), yields = Json::array();
    h += std::string("<h2>Yield per ") + (byDay ? "day" : "hour") +
         "</h2>\n<div class=\"chart\"><canvas id=\"chart-yield\"></canvas></div>\n"
         "<table class=\"figures\" id=\"periods\"><tr><th>" +
         (byDay ? "Day" : "Hour") +
         " (UTC)</th><th class=\"n\">Boards</th><th class=\"n\">Passed</th><th "
         "class=\"n\">Yield</th></tr>\n";
    for (const auto& p : periods) {
        labels.push_back(JText(p.label));
        // Rounded to a tenth as the table prints it: 2 of 3 gives 66.7, not a long fraction.
        yields.push_back(std::round(p.tally.yield() * 10.0) / 10.0);
        h += "<tr><td>" + HtmlText(p.label) + "</td><td class=\"n\">" + Number(p.tally.runs) +
             "</td><td class=\"n\">" + Number(p.tally.passes) + "</td><td class=\"n\">" +
             Percent(p.tally.yield()) + "</td></tr>\n";
    }
    h += "</table>\n";
    chart["periods"] = {{"labels", std::move(labels)}, {"yield", std::move(yields)}};

    h += "<h2>Failures by result code</h2>\n<div class=\"chart\"><canvas "
         "id=\"chart-failures\"></canvas></div>\n<table id=\"failures\"><tr><th "
         "class=\"n\">Code</th><th>Result</th><th class=\"n\">Boards</th></tr>\n";
    // The array was moved into `chart` above, so it has to be set anew before it is filled again.
    labels = Json::array();
    Json counts = Json::array();
    for (const auto& [code, failure] : data.failures) {
        labels.push_back(JText(std::to_string(code) + " " + failure.second));
        counts.push_back(failure.first);
        h += "<tr><td class=\"n\">" + std::to_string(code) + "</td><td>" +
             HtmlText(failure.second) + "</td><td class=\"n\">" + Number(failure.first) +
             "</td></tr>\n";
    }
    h += "</table>\n";
    chart["failures"] = {{"labels", std::move(labels)}, {"counts", std::move(counts)}};

    h += "<h2>Time per board</h2>\n<div class=\"chart\"><canvas "
         "id=\"chart-durations\"></canvas></div>\n<table class=\"figures\" "
         "id=\"durations\"><tr><th>Seconds</th><th class=\"n\">Boards</th></tr>\n";
    labels = Json::array();
    counts = Json::array();
    for (const auto& bin : Histogram(data.durations)) {
        char label[64];
        // %g drops trailing zeros: a bin from 12000 to 12500 ms is labelled "12-12.5".
        std::snprintf(label, sizeof label, "%g-%g", static_cast<double>(bin.from) / 1000.0,
                      static_cast<double>(bin.to) / 1000.0);
        labels.push_back(label);
        counts.push_back(bin.count);
        h += std::string("<tr><td>") + label + "</td><td class=\"n\">" + Number(bin.count) +
             "</td></tr>\n";
    }
    h += "</table>\n<p class=\"about\">Median " + SecondsText(data.durations.Median()) +
         "; times are counted to three significant digits.</p>\n";
    chart["durations"] = {{"labels", std::move(labels)}, {"counts", std::move(counts)}};

    h += "<h2>Per job and image</h2>\n<table id=\"groups\"><tr><th>Job or image</th><th>Name</th>"
         "<th>Revision</th><th>SHA-256</th><th class=\"n\">Boards</th><th "
         "class=\"n\">Passed</th><th class=\"n\">Failed</th><th class=\"n\">Yield</th><th "
         "class=\"n\">Median</th></tr>\n";
    for (const auto& [key, group] : data.groups) {
        // Twelve digits are for reading only; the groups themselves are kept apart by the whole
        // digest.
        const std::string sha = key.sha256.substr(0, 12);
        h += std::string("<tr><td>") + (key.job ? "job" : "image") + "</td><td>" +
             (key.name.empty() ? "-" : HtmlText(key.name)) + "</td><td>" +
             (key.revision.empty() ? "-" : HtmlText(key.revision)) + "</td><td>" +
             (sha.empty() ? "-" : HtmlText(sha)) + "</td><td class=\"n\">" +
             Number(group.tally.runs) + "</td><td class=\"n\">" + Number(group.tally.passes) +
             "</td><td class=\"n\">" + Number(group.tally.failures()) + "</td><td class=\"n\">" +
             Percent(group.tally.yield()) + "</td><td class=\"n\">" + SecondsText(group.median_ms) +
             "</td></tr>\n";
    }
    h += "</table>\n";

    h += "<h2>Failed boards</h2>\n<p class=\"about\" id=\"failed-count\">" +
         Number(data.failedTotal) + " failed" +
         (data.failedTotal > static_cast<std::int64_t>(data.failed.size())
              ? "; the latest " + Number(static_cast<std::int64_t>(data.failed.size())) +
                    " are listed"
              : std::string()) +
         "</p>\n<table id=\"failed\"><tr><th>Time (UTC)</th><th>Station</th><th>Socket</th>"
         "<th>Serial</th><th>Board</th><th>Job</th><th>Operation</th><th "
         "class=\"n\">Code</th><th>Result</th></tr>\n";
    // Backwards through the list, so the failure added last stands first.
    for (auto b = data.failed.rbegin(); b != data.failed.rend(); ++b) {
        char no[16];
        std::snprintf(no, sizeof no, "No.%02d", b->line);
        h += "<tr class=\"failed\"><td>" + HtmlText(b->time) + "</td><td>" + HtmlText(b->station) +
             "</td><td>" + (b->line ? no : "-") + "</td><td>" + HtmlText(b->serial) + "</td><td>" +
             (b->board.empty() ? "-" : HtmlText(b->board)) + "</td><td>" +
             (b->job.empty() ? "-" : HtmlText(b->job)) + "</td><td>" + HtmlText(b->operation) +
             "</td><td class=\"n\">" + std::to_string(b->code) + "</td><td>" + HtmlText(b->text) +
             "</td></tr>\n";
    }
    h += "</table>\n";

    // A block of type application/json is data and is not run, so it needs no nonce. It stands
    // before kScript, which looks it up as soon as it runs.
    h +=
        "<script type=\"application/json\" id=\"report-data\">" + ScriptJson(chart) + "</script>\n";
    h += "<script nonce=\"" + n + "\">";
    // The library must come before kScript, which uses its Chart; it goes in as it is, since
    // escaping would break the code.
    h += ChartLibrary();
    h += "</script>\n<script nonce=\"" + n + "\">" + kScript + "</script>\n</body>\n</html>\n";
    return h;
}

std::filesystem::path ReportPath(const std::filesystem::path& data_folder) {
    return data_folder / "Orva Family Brisko Report.html";
}

base::Status WriteJournalReport(const std::filesystem::path& data_folder,
                                const std::filesystem::path& file, std::string_view generated) {
    ReportData data;
    const std::filesystem::path journal = JournalPath(data_folder);
    data.source = "the journal " + journal.string();
    StoreDigests digests;
    // Fill comes before Add so that a digest it finds already counts for the group. The warning
    // function is there to drop the warnings of skipped lines, which would otherwise gather in the
    // result; with `wanted` unset no line is passed over unread.
    const RecordSink sink{[&](Record&& r, std::uint64_t) {
                              digests.Fill(r);
                              data.Add(r);
                          },
                          [](const std::string&) {},
                          {}};
    const ReadResult read = Read(journal, 0, sink);
    // Returns before anything is written, so an earlier report stays in place. A missing journal
    // is not an error and gives a report without boards.
    if (read.unreadable)
        return base::Error{base::ErrorKind::kCannotOpen, journal.string(), 0,
                           read.warnings.empty() ? "it can not be read" : read.warnings.back()};
    data.SetMedians();
    base::ReplaceOptions options;
    options.mode = 0644;
    options.umasked = true;
    std::string why;
    // A new record id serves as the nonce: it is random for each report and, being hex digits,
    // needs no escaping.
    if (!base::ReplaceFileContent(file.string(), RenderReport(data, generated, NewRecordId()),
                                  options, &why))
        return base::Error{base::ErrorKind::kWriteFailed, file.string(), 0, why};
    return base::Ok();
}

}  // namespace journal
