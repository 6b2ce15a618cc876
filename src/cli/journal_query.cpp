/*
 * Turns command-line options into a record filter and streams the journal's records to a callback.
 * TakeTimes and TakeJobFilter take their options out of the arguments and fill a Filter, whose
 * Matches then judges one record at a time. ReadJournal completes each record's digest before
 * handing it on, writes what went wrong to standard error and returns false when the journal could
 * not be read.
 */
#include "cli/journal_query.h"

#include <map>
#include <utility>

#include "cli/json.h"
#include "journal/report.h"

namespace cli {

// Folds only A to Z and leaves every other byte alone, so the result does not depend on the locale
// and the bytes of a UTF-8 character stay whole.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Every criterion that is set must hold; one that is not set lets the record through, so a default
// Filter matches everything.
bool Filter::Matches(const journal::Record& r) const {
    if (since || until) {
        const auto when = journal::ParseTime(r.time);
        // A record whose time can not be parsed can not be placed in a range, so it drops out as
        // soon as either bound is set.
        if (!when) return false;
        if (since && *when < *since) return false;
        if (until && *when >= *until) return false;
    }
    if (programmer) {
        const bool byLine = !programmer->empty() && programmer->size() <= 3 &&
                            programmer->find_first_not_of("0123456789") == std::string::npos &&
                            std::stoi(*programmer) == r.line && r.line != 0;
        if (!byLine && *programmer != r.serial) return false;
    }
    if (station && *station != r.station) return false;
    if (product && Lower(*product) != Lower(r.product)) return false;
    if (failed && r.result_code == 0) return false;
    if (job && (!r.job || r.job->name != *job)) return false;
    if (board && r.board != *board) return false;
    // The image is given as the leading characters of its SHA-256, in the same letter case as the
    // record holds them. A text longer than the digest matches nothing.
    if (image && (!r.image || r.image->sha256.compare(0, image->size(), *image) != 0)) return false;
    return true;
}

int TakeTimes(Context& ctx, const char* who, Filter& filter) {
    for (const char* name : {"since", "until"}) {
        std::string text;
        if (!TakeOption(ctx.args, name, text)) continue;
        auto when = journal::ParseTime(text);
        if (!when) {
            ctx.err << who << ": --" << name
                    << " needs a UTC date or time: 2026-12-16, 2026-12-16T06:00 or "
                       "2026-12-16T06:00:00\n";
            return kUsage;
        }
        if (std::string_view(name) == "until") {
            // Ten characters are a bare date. Matches excludes the upper bound itself, so
            // "2026-12-16" becomes 2026-12-17T00:00 and the whole of the 16th is kept.
            if (text.size() <= 10) *when += std::chrono::hours(24);
            filter.until = when;
        } else {
            filter.since = when;
        }
    }
    return kOk;
}

int TakeJobFilter(Context& ctx, const char* who, Filter& filter) {
    return TakeText(ctx.args, ctx.err, who, "job", filter.job);
}

bool ReadJournal(Context& ctx, const char* who, const std::function<void(journal::Record&)>& each) {
    journal::StoreDigests digests;
    const auto warn = [&](const std::string& warning) {
        ctx.err << who << ": warning: " << EscapedText(warning) << "\n";
    };
    // The digest is filled in before the callback runs, so the callback sees the completed record;
    // it gets a mutable reference and may change it.
    const journal::RecordSink sink{[&](journal::Record&& r, std::uint64_t) {
                                       digests.Fill(r);
                                       each(r);
                                   },
                                   warn,
                                   {}};
    const auto read = journal::Read(journal::JournalPath(ctx.programFolder), 0, sink);
    for (size_t i = 0; i < read.warnings.size(); ++i) {
        // When the journal is unreadable, the last warning is the reason for it and is printed as
        // the error, without the word "warning"; those before it stay warnings.
        if (read.unreadable && i + 1 == read.warnings.size())
            ctx.err << who << ": " << EscapedText(read.warnings[i]) << "\n";
        else
            warn(read.warnings[i]);
    }
    return !read.unreadable;
}

}  // namespace cli
