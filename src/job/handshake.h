#pragma once
// Whether a programmer's store holds a job's image, before a run starts from it.
// The store tells its product, power, ID code, file title, size, pages and load
// stamp, but not its content: the content is known only from this station's
// journal, as the last successful load of this job into this programmer (by its
// USB serial number) that left exactly what the store shows now, with no failed
// load or self-test since. Anything else is another image, as far as a line may
// know, and the programmer takes no part.
//
// The same journal tells which boards already passed a job, so that a board is
// not run twice by mistake.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "job/job.h"
#include "journal/journal.h"
#include "link/programmer_info.h"

namespace job {

// What the journal holds about the programmers and boards a run names.
struct JournalFacts {
    // By USB serial number: the latest load or self-test of that programmer.
    std::map<std::string, journal::Record> lastStoreChange;
    // Of the boards asked about: those that passed an E.P.V or a program of the job.
    std::set<std::string> boardsPassed;
    std::vector<std::string> warnings;  // lines skipped
    // The journal could not be read: nothing is known, no store holds the job.
    bool unreadable = false;
    std::string unreadableWhy;
};

// Reads the journal once, keeping only what concerns `serials` and `boards` of
// the job with the digest `jobSha256`.
JournalFacts ReadJournalFacts(const std::filesystem::path& journal, const std::string& jobSha256,
                              const std::set<std::string>& serials,
                              const std::set<std::string>& boards);

// Empty when the store of the programmer with `serial`, whose information record
// is `store`, holds `job`; otherwise what it holds instead, in words for the
// operator ("holds blinky.mot, 2 pages, loaded 26-12-15,09:30:07, not from this
// job").
std::string WhyStoreLacksJob(const Job& job, const std::string& serial,
                             const plink::InfoRecord& store, const JournalFacts& facts);

// A board ID (what a barcode scanner types) is at most this long.
inline constexpr size_t kMaxBoardIdLength = 64;

// Empty when `id` may name a board of `job`; otherwise why not: empty, longer
// than kMaxBoardIdLength, a character that is not printable ASCII, a blank at
// either end, or not matching the job's pattern (the whole ID).
std::string WhyBoardIdRefused(const Job& job, const std::string& id);

// The title the store keeps of a file: its name without the extension, at most
// 16 characters.
std::string StoredTitle(const std::string& fileName);

}  // namespace job
