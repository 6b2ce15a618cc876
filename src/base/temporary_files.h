#pragma once

#include <signal.h>

#include <string>

namespace base {

// A temporary being written, known to the signal cleanup while it lives: SIGINT or
// SIGTERM (what `timeout` sends) then removes it before the program ends, instead of
// leaving a half-written file beside the one it was to replace. Forget it once it
// has been renamed into place or removed.
class LiveTemporary {
public:
    LiveTemporary() = default;
    explicit LiveTemporary(const std::string& path) { Register(path); }
    LiveTemporary(const LiveTemporary&) = delete;
    LiveTemporary& operator=(const LiveTemporary&) = delete;
    ~LiveTemporary() { Forget(); }

    // False when the path is too long or every slot is taken: the temporary is then
    // left to the stale sweep of the next start.
    bool Register(const std::string& path);
    void Forget();

private:
    int slot_ = -1;
};

// Holds back SIGINT and SIGTERM while a temporary is created and registered, so the
// cleanup never runs between the two and misses the new file; a signal that came
// meanwhile is delivered when this ends.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld();
    ~CleanupSignalsHeld();
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

// Installs the cleanup for SIGINT and SIGTERM: the live temporaries are unlinked,
// then the signal is raised again with its default action, so the program ends as
// the sender meant. A handler installed later for a while (kvz's Ctrl-C handling,
// which unwinds normally) takes precedence and restores this one afterwards.
// SIGXFSZ is ignored: a write past the file size limit fails with EFBIG instead.
void InstallTemporaryCleanup();

// Unlinks every live temporary, as the handler does; async-signal-safe.
void RemoveLiveTemporaries();

// The number of temporaries registered now.
int LiveTemporaryCount();

}  // namespace base
