/*
 * Tells whether a file begins like an S-record file, reads the address at the head of its second
 * line, and gives a file an identity from its modification time and size. The checks that take a
 * path open it and hand the stream to their counterpart that takes a stream. That counterpart
 * reads from where the stream stands and moves it on, so one stream can not serve two checks
 * without being set back between them.
 */
#include "formats/srecord_reader.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/hex_text.h"
#include "base/safe_file.h"
#include "formats/line_reader.h"
#include "formats/page_conversion.h"

namespace formats {

namespace {
// unique_ptr does not call this for a null pointer, so a file that could not be opened needs no
// case of its own.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

HeaderCheck CheckHeader(const std::string& path, Error* problem) {
    std::string why;
    File file(base::OpenRegularFile(path, &why));
    if (!file) {
        if (problem) *problem = Error{ErrorKind::kCannotOpen, path, 0, why};
        return HeaderCheck::kCannotOpen;
    }
    return CheckHeaderOf(file.get(), path, problem);
}

HeaderCheck CheckHeaderOf(std::FILE* file, const std::string& path, Error* problem) {
    auto refuse = [&](HeaderCheck check, ErrorKind kind, uint32_t line, std::string what) {
        if (problem) *problem = Error{kind, path, line, std::move(what)};
        return check;
    };
    LineReader reader(file, kMaxSRecordLine);
    std::string_view line;
    LineReader::Next next = reader.Read(line);
    if (next == LineReader::Next::kReadFailed)
        return refuse(HeaderCheck::kCannotOpen, ErrorKind::kReadFailed, 0,
                      "the file cannot be read");
    if (next == LineReader::Next::kEnd)
        return refuse(HeaderCheck::kNotSRecord, ErrorKind::kNotSRecord, 0, "the file is empty");
    // The head of an overlong line is no header: taking it would drop the rest
    // of the file with the line.
    if (next == LineReader::Next::kTooLong)
        return refuse(HeaderCheck::kNotSRecord, ErrorKind::kBadContent, 1, TooLongLine());
    // A line of fewer than two characters gives a shorter piece here, not an exception, and goes
    // on to the refusals below.
    if (line.substr(0, 2) == "S0") return HeaderCheck::kOpened;
    // The file is refused whatever comes now; reading on serves only to tell a file of blanks from
    // one that starts with other text.
    while (next == LineReader::Next::kLine && TrimTrailingBlanks(line).empty())
        next = reader.Read(line);
    if (next == LineReader::Next::kEnd) {
        return refuse(HeaderCheck::kNotSRecord, ErrorKind::kNotSRecord, 0,
                      "the file holds only blanks and line ends");
    }
    return refuse(HeaderCheck::kNotSRecord, ErrorKind::kNotSRecord, 1,
                  "the first line does not start with \"S0\"");
}

Result<uint32_t> FirstDataAddress(const std::string& path) {
    std::string why;
    File file(base::OpenRegularFile(path, &why));
    if (!file) return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be opened: " + why};
    return FirstDataAddressOf(file.get(), path);
}

Result<uint32_t> FirstDataAddressOf(std::FILE* file, const std::string& path) {
    LineReader reader(file, kMaxSRecordLine);
    std::string_view line;
    LineReader::Next next = reader.Read(line);
    // Passes over the header without judging it, which is CheckHeaderOf's part. When the first
    // line already failed, the second read is left out so that the first result is the one
    // reported.
    if (next == LineReader::Next::kLine) next = reader.Read(line);
    if (next == LineReader::Next::kReadFailed)
        return Error{ErrorKind::kReadFailed, path, 0, "the file cannot be read"};
    if (next == LineReader::Next::kTooLong)
        return Error{ErrorKind::kBadContent, path, reader.lineNumber(), TooLongLine()};
    if (next == LineReader::Next::kEnd)
        return Error{ErrorKind::kBadContent, path, 2, "the file holds no record after its header"};
    // In "S214001000..." these characters are "001000". A line of up to 4 characters gives an
    // empty field, one of 5 to 9 gives what is there.
    const std::string_view field = line.size() > 4 ? line.substr(4, 6) : std::string_view{};
    return static_cast<uint32_t>(base::ParseHexText(field));
}

std::string LocalTimeStamp(int64_t secondsSinceEpoch) {
    const auto time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    // The year 2026 is kept as tm_year 126 and comes out as 26; tm_mon counts from 0, hence the 1
    // added.
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", (local.tm_year + 1900) % 100,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

Result<SourceIdentity> SourceIdentityOf(std::FILE* file, const std::string& path) {
    struct stat info {};
    // Asks the open stream and not the path, so the identity is that of the file being read even
    // when another has taken its name.
    if (::fstat(::fileno(file), &info) != 0)
        return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be found"};
    return SourceIdentity{LocalTimeStamp(static_cast<int64_t>(info.st_mtime)),
                          static_cast<uint32_t>(info.st_size)};
}

Result<SourceIdentity> ReadSourceIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be found"};
    return SourceIdentity{LocalTimeStamp(static_cast<int64_t>(info.st_mtime)),
                          static_cast<uint32_t>(info.st_size)};
}

}  // namespace formats
