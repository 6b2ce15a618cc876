/*
 * Stores how far into the journal the database's records reach, and finds where the waiting ones
 * start. WaitingFrom reads the cursor with ReadSentCursor, then CheckedOffset compares it with the
 * journal itself; one that does not fit yields 0, so the whole journal is sent again. WriteCursor
 * goes the other way, taking the inode and both ids from the journal it opens. Both directions
 * rest on FirstRecordId and RecordEndingAt, so a change to either helper can make cursors already
 * written fail the check.
 */
#include "journal_pg/sent_cursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/safe_file.h"
#include "journal/journal.h"

namespace journal_pg {
namespace {

// Longer than any line the journal's reader takes as a record.
constexpr std::uint64_t kLongestLine = 64 * 1024 + 2;
// How far into the journal its first record is looked for (past lines cut short).
constexpr std::uint64_t kFirstRecordWithin = 1024 * 1024;

// The journal opened for reading: no link followed, a FIFO never waited on.
class OpenJournal {
public:
    // A failed open leaves fd_ negative and errno set; the path form of CheckedOffset reads both.
    explicit OpenJournal(const std::filesystem::path& journal)
        : fd_(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)) {}
    ~OpenJournal() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenJournal(const OpenJournal&) = delete;
    OpenJournal& operator=(const OpenJournal&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads `count` bytes from `at` without moving the descriptor's position. The file's end or an
// error stops it early: the result is false and `into` holds what was read, which FirstRecordId
// still uses.
bool ReadAt(int fd, std::uint64_t at, std::size_t count, std::string& into) {
    into.resize(count);
    std::size_t have = 0;
    while (have < count) {
        const ssize_t got =
            ::pread(fd, into.data() + have, count - have, static_cast<off_t>(at + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    into.resize(have);
    return have == count;
}

std::optional<std::string> RecordId(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto record = journal::FromJson(line);
    if (!record) return std::nullopt;
    return record->id;
}

// The id of the journal's first whole record; "" when none is near its start.
// Mostly the first line: a longer look only past lines cut short.
std::string FirstRecordId(int fd, std::uint64_t size) {
    // The longer pass is made only when the first 65538 bytes gave no record and the file goes on;
    // it starts from 0 again, as the first may have cut a line.
    for (const std::uint64_t within : {kLongestLine, kFirstRecordWithin}) {
        std::string text;
        ReadAt(fd, 0, static_cast<std::size_t>(std::min(size, within)), text);
        std::string_view rest(text);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            // A rest without a newline is a cut line unless the whole file was read; then it is
            // the last line and is tried as a record.
            if (end == std::string_view::npos && text.size() < size) break;  // cut at the bound
            if (const auto id = RecordId(rest.substr(0, end))) return *id;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        if (size <= within) break;
    }
    return {};
}

// The id of the record whose line ends at `offset` (at its line end, or at a
// last line without one); nullopt when no whole record ends there.
std::optional<std::string> RecordEndingAt(int fd, std::uint64_t offset, std::uint64_t size) {
    if (offset == 0 || offset > size) return std::nullopt;
    std::string byte;
    if (!ReadAt(fd, offset - 1, 1, byte)) return std::nullopt;
    // With a first record of 100 bytes and a newline after it, offset 101 has the newline behind
    // it and offset 100 has it ahead; both give lineEnd 100 and the same record.
    std::uint64_t lineEnd = offset;
    if (byte[0] == '\n') {
        lineEnd = offset - 1;
    } else if (offset < size) {
        // A last line without its end, which the next record's write ended.
        if (!ReadAt(fd, offset, 1, byte) || byte[0] != '\n') return std::nullopt;
    }
    // Looks back one longest line at most: a lineEnd of 100000 starts at 34462. Without a newline
    // in that stretch the line is too long, unless the stretch began at 0 and the line is the
    // journal's first.
    const std::uint64_t from = lineEnd > kLongestLine ? lineEnd - kLongestLine : 0;
    std::string text;
    if (!ReadAt(fd, from, static_cast<std::size_t>(lineEnd - from), text)) return std::nullopt;
    const std::size_t newline = text.rfind('\n');
    if (newline == std::string::npos && from > 0) return std::nullopt;  // longer than a record
    return RecordId(std::string_view(text).substr(newline == std::string::npos ? 0 : newline + 1));
}

std::string Serialized(const SentCursor& c) {
    std::string text = "offset=" + std::to_string(c.offset) + "\n";
    // Without an inode the offset line stands alone, which Parsed accepts; a cursor set back to
    // the start is stored this way.
    if (c.inode) {
        text +=
            "inode=" + std::to_string(*c.inode) + "\nfirst=" + c.first + "\nlast=" + c.last + "\n";
    }
    return text;
}

// The whole text must be digits that fit 64 bits: "", "12x" and "-1" give nullopt.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty id passes, since `first` is empty when FirstRecordId finds no record.
bool IsId(std::string_view text) {
    return text.size() <= 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Takes a bare number, or key=value lines in any order. An unknown key, a repeated key or a line
// without "=" refuses the whole cursor, so that a damaged one is not half used.
std::optional<SentCursor> Parsed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    SentCursor c;
    if (const auto bare = Number(text)) {  // an earlier program's: the offset alone
        c.offset = *bare;
        return c;
    }
    bool haveOffset = false, haveFirst = false, haveLast = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "offset" && !haveOffset) {
            const auto n = Number(value);
            if (!n) return std::nullopt;
            c.offset = *n;
            haveOffset = true;
        } else if (key == "inode" && !c.inode) {
            c.inode = Number(value);
            if (!c.inode) return std::nullopt;
        } else if (key == "first" && !haveFirst && IsId(value)) {
            c.first = value;
            haveFirst = true;
        } else if (key == "last" && !haveLast && IsId(value)) {
            c.last = value;
            haveLast = true;
        } else {
            return std::nullopt;
        }
    }
    // A named cursor names all of it.
    if (!haveOffset || (c.inode.has_value() != haveFirst) || (haveFirst != haveLast))
        return std::nullopt;
    return c;
}

}  // namespace

// WriteCursor undoes this by putting ".jsonl" back, so it finds only a journal with that
// extension.
std::filesystem::path CursorPath(const std::filesystem::path& journal) {
    std::filesystem::path cursor = journal;
    cursor.replace_extension(".sent");
    return cursor;
}

// The operators' sentences put the file inside the text: `file` stays empty.
base::Result<SentCursor> ReadSentCursor(const std::filesystem::path& cursor) {
    std::error_code ec;
    // symlink_status does not follow links, so a link pointing nowhere goes on to OpenPrivateFile
    // instead of passing for a missing cursor.
    if (!std::filesystem::exists(std::filesystem::symlink_status(cursor, ec))) return SentCursor{};
    std::string error;
    std::FILE* file = base::OpenPrivateFile(cursor.string(), &error);
    if (!file) {
        return base::Error{
            base::ErrorKind::kCannotOpen, {}, 0, "can not read " + cursor.string() + ": " + error};
    }
    char buffer[1024] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    // A full buffer may hold a cut file, so at most 1023 bytes are taken; the longest cursor with
    // ids that IsId allows is 196.
    const auto parsed = got < sizeof buffer ? Parsed(std::string_view(buffer, got)) : std::nullopt;
    if (!parsed) {
        return base::Error{base::ErrorKind::kBadContent,
                           {},
                           0,
                           cursor.string() + " does not hold an offset of the journal"};
    }
    return *parsed;
}

base::Result<std::uint64_t> ReadCursor(const std::filesystem::path& cursor) {
    const auto read = ReadSentCursor(cursor);
    if (!read) return read.error();
    return read->offset;
}

base::Status WriteCursor(const std::filesystem::path& cursor, std::uint64_t offset,
                         const std::string& expectedLast) {
    // Stays at offset 0, naming no journal, until the checks below pass, so what is written is
    // either a complete cursor or a plain start.
    SentCursor c;
    if (offset > 0) {
        std::filesystem::path journal = cursor;
        journal.replace_extension(".jsonl");
        // Size, inode and ids come from this one descriptor, so they describe the same file even
        // if the path is replaced meanwhile.
        OpenJournal open(journal);
        struct stat st {};
        if (open.fd() >= 0 && ::fstat(open.fd(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            const auto last = RecordEndingAt(open.fd(), offset, size);
            if (last && (expectedLast.empty() || *last == expectedLast)) {
                c.offset = offset;
                c.inode = static_cast<std::uint64_t>(st.st_ino);
                c.first = FirstRecordId(open.fd(), size);
                c.last = *last;
            }
        }
        // Otherwise the journal there is not the one sent from: 0 sends it whole.
    }
    std::string error;
    base::ReplaceOptions options;
    options.privateFile = true;
    if (!base::ReplaceFileContent(cursor.string(), Serialized(c), options, &error)) {
        return base::Error{base::ErrorKind::kWriteFailed,
                           {},
                           0,
                           "can not write " + cursor.string() + ": " + error};
    }
    return base::Ok();
}

// `why` is written only on refusal; an accepted cursor or an offset of 0 leaves it as it was.
// WaitingFrom tells the two kinds of 0 apart by this, so it passes an empty string.
std::uint64_t CheckedOffset(int fd, const SentCursor& c, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return std::uint64_t{0};
    };
    if (c.offset == 0) return 0;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("has no journal to point into");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (c.offset > size) return refuse("is past the end of the journal");
    // The inode alone is not enough, as a file system may give a deleted file's number to a new
    // one; the first record's id is compared too. A cursor without an inode skips this and is
    // judged by the record's end.
    if (c.inode &&
        (*c.inode != static_cast<std::uint64_t>(st.st_ino) || FirstRecordId(fd, size) != c.first))
        return refuse("belongs to another journal (this one was replaced, rotated or moved)");
    const auto last = RecordEndingAt(fd, c.offset, size);
    if (!last) return refuse("does not point right after a whole record of the journal");
    if (c.inode && *last != c.last) return refuse("does not point right after the record it names");
    return c.offset;
}

std::uint64_t CheckedOffset(const std::filesystem::path& journal, const SentCursor& cursor,
                            std::string* why) {
    OpenJournal open(journal);
    // errno must be read before another call can change it. A missing journal gives no reason and
    // so no warning; after other failures a cursor with an offset above 0 is refused.
    if (open.fd() < 0 && errno == ENOENT) return 0;  // none yet: nothing to send
    return CheckedOffset(open.fd(), cursor, why);
}

std::uint64_t WaitingFrom(const std::filesystem::path& journal,
                          std::vector<std::string>* warnings) {
    const std::filesystem::path cursor = CursorPath(journal);
    const auto read = ReadSentCursor(cursor);
    if (!read) {
        // Sending again what was sent costs nothing but time.
        warnings->push_back(read.error().Message() + "; sending the whole journal");
        return 0;
    }
    std::string why;
    const std::uint64_t from = CheckedOffset(journal, *read, &why);
    if (!why.empty()) warnings->push_back(cursor.string() + " " + why + "; sending it all");
    return from;
}

}  // namespace journal_pg
