#pragma once

#include <string>

#include "base/clock.h"

namespace base {

// An advisory lock that makes a read-modify-write of a shared file (settings, history
// log, page image) one step between the programs of a station: the console, Tavik and
// any number of kvz runs. It is taken on "<file>.lock" beside the file, not on the
// file itself: the file is replaced by a rename, and a lock on the old inode would
// guard nothing. The lock file stays empty and is never removed (removing it would
// race with the next taker). Locks are per open, so two FileLocks of one process on
// one file exclude each other as two programs do.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

    // Takes the lock of `path`, waiting for its holder while `patience` lasts (polled
    // every 10 ms on `clock`; zero patience tries once). False when it could not be
    // taken: `why` says so, naming the lock file, and `busy` tells whether another
    // program holds it (rather than the lock file not opening).
    bool Lock(const std::string& path, Clock& clock, Duration patience, std::string* why,
              bool* busy = nullptr);
    // Takes the lock of `path` without waiting.
    bool TryLock(const std::string& path, std::string* why, bool* busy = nullptr);
    void Unlock();
    bool Held() const { return fd_ >= 0; }

    static std::string LockPathOf(const std::string& path) { return path + ".lock"; }

private:
    int fd_ = -1;
};

}  // namespace base
