/*
 * Takes, waits for and releases an exclusive flock() on a companion lock file. Lock() gives up
 * what the object held, opens the file through OpenLockFile() and retries until the deadline;
 * TryLock() is the same call without patience. The open descriptor is the lock: fd_ is set only
 * once flock() has succeeded, and a move hands it on.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace base {

namespace {

constexpr Duration kPollInterval = std::chrono::milliseconds(10);

// The lock file holds nothing, but it is opened without following a link and must
// be a regular file: a FIFO planted in its place would block the opener.
int OpenLockFile(const std::string& lockPath, std::string* why) {
    // O_CLOEXEC keeps a program started from this one from inheriting the descriptor, which would
    // hold the lock on after Unlock().
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (why) *why = "Can not open the lock file " + lockPath + ": " + std::strerror(errno);
        return -1;
    }
    // Examining the open descriptor rather than the path judges the very file that will be locked.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (why) *why = "The lock file " + lockPath + " is not a regular file";
        return -1;
    }
    return fd;
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor now owned here.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Without this test a self-move would release the lock.
    if (this != &other) {
        Unlock();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    Unlock();
}

bool FileLock::Lock(const std::string& path, Clock& clock, Duration patience, std::string* why,
                    bool* busy) {
    // Must come before the new attempt: taking the same path again would otherwise wait for this
    // object's own lock.
    Unlock();
    if (busy) *busy = false;
    const std::string lockPath = LockPathOf(path);
    const int fd = OpenLockFile(lockPath, why);
    if (fd < 0) return false;
    const TimePoint deadline = clock.Now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        // Saved at once, because later calls may change errno.
        const int error = errno;
        if (error == EINTR) continue;
        // The deadline is tested after an attempt, so zero patience still gets one. With 25 ms and
        // exact sleeps the tries fall at 0, 10, 20 and 30 ms, and the last gives up.
        if (error != EWOULDBLOCK || clock.Now() >= deadline) {
            ::close(fd);
            if (error == EWOULDBLOCK) {
                if (busy) *busy = true;
                if (why)
                    *why = path + " is being changed by another program (" + lockPath +
                           " is locked); try again when it has finished";
            } else if (why) {
                *why = "Can not lock " + lockPath + ": " + std::strerror(error);
            }
            return false;
        }
        clock.Sleep(kPollInterval);
    }
}

bool FileLock::TryLock(const std::string& path, std::string* why, bool* busy) {
    // This clock stands still, so the deadline is already reached when the first attempt finds the
    // lock taken, and no sleep happens.
    VirtualClock noWait;
    return Lock(path, noWait, Duration::zero(), why, busy);
}

void FileLock::Unlock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor of the open releases the lock
        fd_ = -1;
    }
}

}  // namespace base
