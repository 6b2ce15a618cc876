/*
 * Replaces files by writing a hidden temporary in the target's folder and renaming or linking it
 * into place, and opens files for reading only after checking what they are. Both writers follow
 * one order: check the target, create and register the temporary, write, set the mode, sync,
 * close, check the target again where it may be replaced, then publish. The first failure's errno
 * is kept, later steps are skipped and the temporary is unlinked. The readers check the opened
 * descriptor rather than the path alone, so a file swapped in meanwhile is not mistaken for the
 * one checked.
 */
#include "base/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/ownership.h"
#include "base/temporary_files.h"

namespace base {

namespace {

// Zero becomes EIO, so a failure that left no errno is not reported as a success.
std::string Reason(int error) {
    return std::strerror(error ? error : EIO);
}

// "a/b.ini" gives "a", "/b.ini" gives "/" and "b.ini" gives ".", so the result can always be
// opened as a folder or prefixed to a name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write() may take only part of the data, so the loop drops what was taken and goes on. On false,
// errno holds the reason and part of the data may already be in the file.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this, a write that takes nothing would repeat forever; errno is set because the
        // call itself reported no error.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The process id and a random seed drawn once per process keep programs apart; the atomic counter
// gives each call in this process a new name, so a retry after a collision tries another one.
std::string Unpredictable() {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    char text[40];
    std::snprintf(text, sizeof text, "%d-%08x-%u", static_cast<int>(::getpid()), seed, counter++);
    return text;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a pipe (FIFO), not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    return "is not a regular file";
}

}  // namespace

bool IsSymbolicLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A failed lstat counts as nothing in the way; if the cause is real, such as a missing folder,
// creating the temporary reports it.
std::string WhyNotReplaceable(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link; it is not written through";
    return std::string("it ") + KindOf(st.st_mode);
}

bool ReplaceFileContent(const std::string& path, std::string_view content,
                        const ReplaceOptions& options, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (std::string refused = WhyNotReplaceable(path); !refused.empty()) return fail(refused);
    struct stat old {};
    const bool existed = ::lstat(path.c_str(), &old) == 0;
    if (existed && options.privateFile) {
        if (std::string refused = PrivateProblem(old); !refused.empty()) return fail(refused);
    }
    const std::string folder = FolderOf(path);
    std::string temporary;
    int fd = -1;
    LiveTemporary live;  // removed by SIGINT or SIGTERM while it is written
    {
        const CleanupSignalsHeld held;  // never there unregistered
        // Only a name already taken is worth another try; any other error would come back with
        // every name.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = folder + "/." + NameOf(path) + ".tmp-" + Unpredictable();
            // Unless the umask is to decide, the file starts as 0600 and gets its final mode after
            // the content is written, so nobody else can open it early.
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        options.umasked ? options.mode & 0777 : 0600);
            if (fd < 0 && errno != EEXIST) return fail(Reason(errno));
        }
        if (fd >= 0) live.Register(temporary);
    }
    if (fd < 0) return fail(Reason(EEXIST));
    bool ok = WriteAll(fd, content);
    // Saved at once, since the calls that follow may overwrite errno.
    int error = ok ? 0 : errno;
    // False only when the umask decides and no old mode is to be kept; the mode given by open()
    // then stands.
    const bool setMode = (options.keepMode && existed) || !options.umasked;
    mode_t mode = options.keepMode && existed ? old.st_mode : options.mode;
    if (options.privateFile) {
        // The temporary was made with the umask applied: its mode is what a plain
        // create gives.
        struct stat made {};
        if (!setMode && ::fstat(fd, &made) == 0) mode = made.st_mode;
        // Clears group and other write even from a kept or requested mode: 0664 becomes 0644.
        mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    }
    // The mask drops the file type bits that st_mode carries along with the permissions.
    if (ok && (setMode || options.privateFile) && ::fchmod(fd, mode & 07777) != 0)
        ok = false, error = errno;
    if (ok &&
        (options.owner != static_cast<uid_t>(-1) || options.group != static_cast<gid_t>(-1))) {
        // Only root can give a file away; anyone else already is its owner.
        [[maybe_unused]] const int owned = ::fchown(fd, options.owner, options.group);
    }
    // Must come before the rename: otherwise a crash could leave the new name on disk without its
    // content.
    if (ok && options.durable && ::fsync(fd) != 0) ok = false, error = errno;
    // Closed even after a failure so the descriptor is not leaked; a close error counts only when
    // nothing failed earlier.
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    // Looked at again just before the rename, which would replace whatever
    // has been put at `path` meanwhile.
    if (ok) {
        if (std::string refused = WhyNotReplaceable(path); !refused.empty()) {
            ::unlink(temporary.c_str());
            return fail(refused);
        }
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(Reason(error));
    }
    if (options.durable) {
        // Syncs the folder so that the rename itself survives a crash. Errors are ignored here
        // because the new file is already in place.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

bool WriteFileFrom(const std::string& path, const ChunkSource& next, const ReplaceOptions& options,
                   bool keepExisting, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    struct stat old {};
    const bool existed = ::lstat(path.c_str(), &old) == 0;
    // Refuses before anything is read from the source; the link() further down settles the case of
    // a file that appears in the meantime.
    if (keepExisting && existed) return fail("it is there already; it is not replaced");
    if (std::string refused = WhyNotReplaceable(path); !refused.empty()) return fail(refused);
    const std::string folder = FolderOf(path);
    std::string temporary;
    int fd = -1;
    LiveTemporary live;  // removed by SIGINT or SIGTERM while it is written
    {
        const CleanupSignalsHeld held;  // never there unregistered
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = folder + "/." + NameOf(path) + ".tmp-" + Unpredictable();
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        options.umasked ? options.mode & 0777 : 0600);
            if (fd < 0 && errno != EEXIST) return fail(Reason(errno));
        }
        if (fd >= 0) live.Register(temporary);
    }
    if (fd < 0) return fail(Reason(EEXIST));
    bool ok = true;
    int error = 0;
    std::string sourceWhy;
    for (std::string chunk; ok;) {
        // Cleared each round, so a source that appends does not repeat old data and one that adds
        // nothing ends the loop.
        chunk.clear();
        if (!next(chunk, &sourceWhy)) {
            ok = false;
            break;
        }
        if (chunk.empty()) break;
        if (!WriteAll(fd, chunk)) ok = false, error = errno;
    }
    const bool setMode = (options.keepMode && existed) || !options.umasked;
    const mode_t mode = options.keepMode && existed ? old.st_mode : options.mode;
    if (ok && setMode && ::fchmod(fd, mode & 07777) != 0) ok = false, error = errno;
    if (ok && options.durable && ::fsync(fd) != 0) ok = false, error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && !keepExisting) {
        if (std::string refused = WhyNotReplaceable(path); !refused.empty()) {
            ::unlink(temporary.c_str());
            return fail(refused);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = errno;
    } else if (ok) {
        // A link fails on any name already there, where a rename would replace it.
        if (::link(temporary.c_str(), path.c_str()) != 0) {
            // Kept before unlink() can change errno, since EEXIST gets its own wording.
            const int e = errno;
            ::unlink(temporary.c_str());
            return fail(e == EEXIST ? "it is there already; it is not replaced" : Reason(e));
        }
        ::unlink(temporary.c_str());
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        // The source's own words win. If it failed without giving any, error is still 0 and
        // Reason() reports EIO.
        return fail(sourceWhy.empty() ? Reason(error) : sourceWhy);
    }
    if (options.durable) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

// Ownership and mode are read from the open descriptor, so they belong to the very file the caller
// will read. The caller must fclose() the result; on a refusal it is closed here.
std::FILE* OpenPrivateFile(const std::string& path, std::string* why) {
    std::FILE* file = OpenRegularFile(path, why);
    if (!file) return nullptr;
    struct stat st {};
    std::string refused = ::fstat(::fileno(file), &st) == 0 ? PrivateProblem(st) : Reason(errno);
    if (refused.empty()) return file;
    std::fclose(file);
    if (why) *why = std::move(refused);
    return nullptr;
}

std::FILE* OpenRegularFile(const std::string& path, std::string* why) {
    // Non-blocking: opening a FIFO without a writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = Reason(errno);
        return nullptr;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    // fstat works on what was opened, so a link has been followed by now and its target is what
    // must be a regular file.
    if (!known || !S_ISREG(st.st_mode)) {
        if (why) *why = known ? KindOf(st.st_mode) : Reason(errno);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and fclose() closes both; on failure the
    // descriptor is still ours to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        if (why) *why = Reason(errno);
        ::close(fd);
    }
    return file;
}

std::string ReadSmallRegularFile(const std::string& path, size_t limit) {
    struct stat before {};
    // Looked at before opening, because merely opening a device can have effects. stat follows
    // links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return "";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    struct stat st {};
    // Replaced between the look and the open: read nothing.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == before.st_dev &&
        st.st_ino == before.st_ino) {
        char buffer[4096];
        while (text.size() < limit) {
            // Never asks for more than the room left: with a limit of 5000, a full first read of
            // 4096 leaves 904 for the next. A longer file is cut at the limit without notice.
            const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace base
