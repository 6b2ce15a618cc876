/*
 * Appends entries to an existing log file, and builds the texts that head an entry or tell of its
 * loss. An append passes an in-process mutex and then a lock on the log's path before it opens the
 * file, seeks to its end and writes. The writability probe takes neither lock, but it opens the
 * file through the same helper as the append, so both refuse the same paths.
 */
#include "operations/history_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/file_lock.h"

namespace operations {

namespace {
// Returns false so that a caller can end with it. An error of 0 is told as EIO, so a failure that
// left errno unset still gets a reason.
bool Fail(std::string* why, int error) {
    if (why) *why = std::strerror(error ? error : EIO);
    return false;
}

// Opens the existing log for appending: never creates it, never follows a
// symbolic link planted in its place, never waits on a FIFO.
std::FILE* OpenLog(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = errno == ELOOP ? "it is a symbolic link; it is not written through"
                                  : std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = "it is not a regular file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The stream takes over the descriptor only on success, so the failure branch still has to
    // close it.
    std::FILE* file = ::fdopen(fd, "r+b");
    if (!file) {
        Fail(why, errno);
        ::close(fd);
    }
    return file;
}
}  // namespace

bool HistoryLogWritable(const std::string& path, std::string* why) {
    std::FILE* file = OpenLog(path, why);
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool AppendHistoryLog(const std::string& path, const std::string& text, std::string* why,
                      base::Clock* clock) {
    // Programmers run side by side by one process append one after the other
    // here; the file lock below keeps other programs out, whose patience is for
    // a brief holder only.
    static std::mutex inProcess;
    std::lock_guard<std::mutex> oneAtATime(inProcess);
    base::SteadyClock steady;
    base::FileLock lock;
    if (!lock.Lock(path, clock ? *clock : steady, kHistoryLogPatience, why)) return false;
    errno = 0;
    std::FILE* file = OpenLog(path, why);
    if (!file) return false;
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Callers pass a bare \n; text that already holds CR LF would go out with a second CR.
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    const bool ok = std::fseek(file, 0, SEEK_END) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                    std::fflush(file) == 0;
    // fclose may change errno, so the reason of a failed seek, write or flush is saved first. The
    // close runs in either case, and its own errno counts only when everything before it
    // succeeded.
    const int error = errno;
    if (std::fclose(file) != 0 || !ok) return Fail(why, ok ? errno : error);
    return true;
}

std::string HistoryLogFailureText(const std::string& path, const std::string& why,
                                  const std::string& what) {
    return "Can not write to the history log!\n" + path + ": " + why + "\n" + what +
           " is not recorded in the log; note it by hand.";
}

std::string LogEntryHead(const std::tm& when, const char* operation) {
    char head[64];
    // struct tm counts years from 1900 and months from 0: tm_year 126 and tm_mon 2 give 2026-03.
    std::snprintf(head, sizeof head, "\n%04d-%02d-%02d, %02d:%02d:%02d", when.tm_year + 1900,
                  when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    return std::string(head) + "  Operation: " + operation;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace operations
