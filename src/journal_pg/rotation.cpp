/*
 * Moves the front part of the journal into a time-stamped archive and leaves the rest as the new
 * journal. Rotate picks the split point: the sent cursor's offset when a database is named,
 * otherwise the whole file. Bytes streams a range of the open file to the writer while a
 * RecordCounter counts what passes. The order of steps carries the guarantee: both locks, the
 * cursor rewritten, the archive, the shortened journal, and last the cursor set to 0.
 */
#include "journal_pg/rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/file_lock.h"
#include "base/safe_file.h"
#include "journal/journal.h"
#include "journal_pg/sent_cursor.h"

namespace journal_pg {
namespace {

constexpr std::size_t kChunk = 1 << 20;
// Limits only what the counter parses as a record; a longer line is still copied in full.
constexpr std::size_t kLongestLine = 64 * 1024;

// Counts the whole records of a stream of journal bytes, line by line.
class RecordCounter {
public:
    // Lines may be cut anywhere by the chunks: "ab" followed by "c\nd" ends the line "abc" and
    // keeps "d" pending for the next call.
    void Take(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            if (!overlong) pending_.append(bytes.substr(0, end));
            // The text is dropped but the flag stays, so the rest of the line is skipped up to its
            // newline without being held in memory.
            if (pending_.size() > kLongestLine) {
                overlong = true;
                pending_.clear();
            }
            if (end == std::string_view::npos) return;
            EndLine();
            bytes.remove_prefix(end + 1);
        }
    }
    // Counts a last line that has no newline. An overlong one has an empty pending_, hence the
    // second test.
    std::size_t Finish() {
        if (!pending_.empty() || overlong) EndLine();
        return records_;
    }
    std::size_t others() const { return others_; }

private:
    // An overlong line is tested first because its text is already gone. Blank lines count as
    // neither records nor others.
    void EndLine() {
        std::string_view line(pending_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (overlong) {
            ++others_;
        } else if (line.find_first_not_of(" \t") != std::string_view::npos) {
            ++(journal::FromJson(line) ? records_ : others_);
        }
        pending_.clear();
        overlong = false;
    }
    std::string pending_;
    bool overlong = false;
    std::size_t records_ = 0, others_ = 0;
};

// Bytes [from, to) of `fd`, a chunk at a time, counted on the way; `ending` after
// them when they do not end with it.
base::ChunkSource Bytes(int fd, std::uint64_t from, std::uint64_t to, RecordCounter& counter,
                        bool endLine) {
    // The source keeps its own position, and `last` starts as a newline so that an empty range
    // gets no ending added. The descriptor and the counter must outlive it.
    return [fd, at = from, to, &counter, endLine, last = '\n'](std::string& chunk,
                                                               std::string* why) mutable {
        // The end is told by returning true with the chunk untouched, so the caller must hand in
        // an empty one. When an ending is due, it goes out first as a chunk of its own and the
        // next call reports the end.
        if (at >= to) {
            if (endLine && last != '\n') {
                chunk = "\n";
                last = '\n';
            }
            return true;
        }
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at)));
        ssize_t got;
        do {
            // pread leaves the descriptor's own position alone, so one descriptor serves both the
            // archived and the kept range.
            got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
        } while (got < 0 && errno == EINTR);
        // Zero bytes before `to` means the file is shorter than when it was measured; that is
        // reported as EIO rather than taken as the end.
        if (got <= 0) {
            *why = "can not read the journal at byte " + std::to_string(at) + ": " +
                   std::strerror(got < 0 ? errno : EIO);
            return false;
        }
        // A read may return less than asked; the next one continues right after the bytes
        // received.
        chunk.resize(static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        last = chunk.back();
        counter.Take(chunk);
        return true;
    };
}

}  // namespace

// The stamp is in UTC and goes before the extension: "a.jsonl" at the Unix epoch becomes
// "a-19700101-000000.jsonl" in the same directory.
std::filesystem::path ArchivePath(const std::filesystem::path& journal,
                                  std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &tm);
    return journal.parent_path() / (journal.stem().string() + stamp + journal.extension().string());
}

RotateResult Rotate(const std::filesystem::path& journal, bool databaseNamed,
                    std::chrono::system_clock::time_point when, base::Clock& clock,
                    base::Duration patience) {
    RotateResult r;
    auto fail = [&r](std::string why) {
        r.why = std::move(why);
        r.ok = false;
        return r;
    };
    // The sender's lock first, as a send takes it: no cursor moves meanwhile;
    // then the journal's: no record is appended meanwhile.
    const std::filesystem::path cursor = CursorPath(journal);
    base::FileLock sendLock, journalLock;
    std::string why;
    bool busy = false;
    if (!sendLock.Lock(cursor.string(), clock, patience, &why, &busy))
        return fail(busy ? "the journal is being sent: " + why : why);
    if (!journalLock.Lock(journal.string(), clock, patience, &why)) return fail(why);

    // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_NONBLOCK keeps the open from hanging on
    // a FIFO, which the regular-file check below then turns away.
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            r.ok = true;  // no journal: nothing to archive
            return r;
        }
        return fail(journal.string() + (errno == ELOOP
                                            ? ": is a symbolic link; not rotated"
                                            : std::string(": can not open: ") + strerror(errno)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asked of the descriptor, not the path, so the checks concern the very file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(journal.string() + ": is not a regular file; not rotated");
    // As an append would refuse it: the rotated journal is the user's own, 0600.
    if (st.st_uid != ::geteuid())
        return fail(journal.string() + ": belongs to another user; not rotated");
    // Any permission bit of group or others is enough: 0644 leaves 044 and is refused, 0600 leaves
    // 0.
    if ((st.st_mode & 077) != 0)
        return fail(journal.string() + ": may be read or written by others; not rotated");
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // What the database holds, by the cursor as a send would check it.
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling one still counts as a cursor being
    // there.
    const bool haveCursor = std::filesystem::exists(std::filesystem::symlink_status(cursor, ec));
    std::uint64_t sent = 0;
    if (haveCursor) {
        const auto read = ReadSentCursor(cursor);
        if (read) {
            std::string wrong;
            // Without a database the offset has no say in the split, so its problems are worth a
            // warning only when one is named.
            sent = CheckedOffset(fd, *read, &wrong);
            if (!wrong.empty() && databaseNamed)
                r.warnings.push_back(cursor.string() + " " + wrong + "; no record counts as sent");
        } else if (databaseNamed) {
            r.warnings.push_back(read.error().Message() + "; no record counts as sent");
        }
        // Written again naming this journal before the journal changes: a cursor of
        // the offset alone could fit the new journal by chance.
        if (const base::Status named = WriteCursor(cursor, sent); !named)
            return fail(named.error().Message() + "; nothing was archived");
    }
    // With 700 of 1000 bytes sent, a named database archives [0, 700) and keeps the last 300; with
    // none named all 1000 are archived and the journal is left empty.
    const std::uint64_t split = databaseNamed ? sent : size;

    RecordCounter archived, waiting;
    if (split > 0) {
        r.archive = ArchivePath(journal, when);
        base::ReplaceOptions options;  // 0600, synced
        if (!base::WriteFileFrom(r.archive.string(), Bytes(fd, 0, split, archived, true), options,
                                 true, &why)) {
            const std::string archive = r.archive.string();
            // Cleared so that the result does not name an archive that was not completed.
            r.archive.clear();
            return fail("can not write the archive " + archive + ": " + why +
                        "; nothing was archived");
        }
        r.archived = archived.Finish();
        // Only now, with the archive on the disk, does the journal lose them.
        if (!base::WriteFileFrom(journal.string(), Bytes(fd, split, size, waiting, false), options,
                                 false, &why)) {
            return fail("can not rewrite " + journal.string() + ": " + why + "; the archive " +
                        r.archive.string() + " holds copies of records the journal keeps");
        }
        r.waiting = waiting.Finish();
        // The kept bytes now start at offset 0, so the old offset would point past records still
        // waiting.
        if (haveCursor) {
            if (const base::Status reset = WriteCursor(cursor, 0); !reset)
                return fail(reset.error().Message() +
                            "; the next send goes over the journal again, losing nothing");
        }
    } else {
        // Nothing to archive, so the journal is only read through to count the waiting records.
        RecordCounter counter;
        const base::ChunkSource all = Bytes(fd, 0, size, counter, false);
        for (std::string chunk;;) {
            chunk.clear();
            if (!all(chunk, &why)) return fail(why);
            if (chunk.empty()) break;
        }
        r.waiting = counter.Finish();
    }
    if (const std::size_t others = archived.others() + waiting.others(); others > 0) {
        r.warnings.push_back(std::to_string(others) +
                             (others == 1 ? " line that is no whole record was"
                                          : " lines that are no whole record were") +
                             " kept as they are");
    }
    r.ok = true;
    return r;
}

}  // namespace journal_pg
