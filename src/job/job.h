#pragma once
// The production job "*.kvzjob": everything a line needs in one approved file
// (the S-record image itself, the product, the power output, the ID code, the
// board-ID rule), with digests that make any change to it show. It holds the ID
// code, so it is the owner's alone to read. A job is checked whole whenever it is
// opened; any fault refuses it with the file and the reason.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace formats {
class ProductCatalog;
}

namespace job {

inline constexpr const char* kJobExtension = ".kvzjob";
inline constexpr const char* kJobFormat = "kvzjob 1";
// A job's file is read whole: larger than any S-record text of a 16 MiB target.
inline constexpr uint64_t kMaxJobFileSize = 64ull << 20;
// Board IDs are checked against the pattern on every board: a long one is a
// mistake, and std::regex's run time grows with it.
inline constexpr size_t kMaxPatternLength = 200;
inline constexpr size_t kMaxTextLength = 200;  // name, revision

// The section and key of the settings file that name the folder of approved jobs.
inline constexpr const char* kProductionSection = "Production";
inline constexpr const char* kJobFolderKey = "JobFolder";

struct BoardRule {
    bool required = false;  // every board of a run must have its ID
    std::string pattern;    // ECMAScript, matched against the whole ID
};

struct JobImage {
    std::string file;    // the S-record file's name, without its folder
    std::string text;    // the S-record file itself
    std::string sha256;  // of `text`, 64 lower-case hexadecimal digits
    uint64_t size = 0;   // bytes of `text`
    uint32_t pages = 0;  // 256-byte pages, as the page conversion counts them
};

struct Job {
    std::string name;
    std::string revision;
    std::string product;  // as MCUType.mcu names it, without padding blanks
    uint8_t power = 0;    // power code: 0x00, 0x30 or 0x50
    std::string idCode;   // 14 upper-case hexadecimal digits, byte 0 first
    JobImage image;
    std::optional<BoardRule> board;
    std::string user;     // who made it
    std::string time;     // when, UTC ISO 8601
    std::string version;  // with which program version
    std::string sha256;   // of CanonicalText
};

// What the engineer gives; the rest is made from it.
struct JobRequest {
    std::string name;
    std::string revision;
    std::string product;
    uint8_t power = 0;
    std::string idCode;
    std::string imagePath;
    std::optional<BoardRule> board;
    std::string user;
    std::string time;
    std::string version;
};

// Every field but the job's own digest, as compact JSON in a fixed key order:
// what that digest is taken over.
std::string CanonicalText(const Job& job);
// The file's content: the canonical fields and the digest, one key a line.
std::string JobFileText(const Job& job);

// Reads the image, fills its digests and counts, and checks the job whole
// (CheckJob): a job that could not be opened is never made.
base::Result<Job> MakeJob(const JobRequest& request, formats::ProductCatalog& products);

// The job read from `text` (the file `path`), strictly: a key missing, twice, of
// the wrong type or unknown refuses it. Digests are not checked here.
base::Result<Job> ParseJob(std::string_view text, const std::string& path);

// Every check of a job but the file's own: its digest, the image's digest, size
// and pages, the product in MCUType.mcu, the image inside its memory map, the ID
// code's form, the power code, the board pattern. Errors name `path`.
base::Status CheckJob(const Job& job, const std::string& path, formats::ProductCatalog& products);

// Refused unless `pattern` compiles as ECMAScript and is at most
// kMaxPatternLength characters.
base::Status CheckBoardPattern(const std::string& pattern, const std::string& path);

// Writes the job 0600 through the safe-file helper; an existing file is kept
// unless `replace`.
base::Status WriteJob(const std::string& path, const Job& job, bool replace);

// The folder of approved jobs named in the settings file; empty when none is set.
std::string JobFolderSetting(const std::string& settingsPath);

// Refused when the user running the station may write `folder`, owns it (and so
// may make it writable), or anyone may write in it.
base::Status CheckJobFolder(const std::string& folder);

// Opens the job at `path` and checks it whole: a regular file, not a link, that
// nobody but its reader may read (see below), at most kMaxJobFileSize, then
// ParseJob and CheckJob. With `jobFolder` set, the job must lie in that folder
// after resolving links and "..", and neither the folder nor the job may be
// writable by the user running the station; the job is then the engineer's, and
// its group may read it.
base::Result<Job> OpenJob(const std::string& path, formats::ProductCatalog& products,
                          const std::string& jobFolder = "");

}  // namespace job
