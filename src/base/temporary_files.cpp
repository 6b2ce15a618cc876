#include "base/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace base {

namespace {

constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;
enum : int { kFree = 0, kFilling = 1, kLive = 2 };

// Plain memory and lock-free atomics only: the handler reads them at any moment.
struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathMax];
};
Slot slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnTerminatingSignal(int signal) {
    const int saved = errno;
    RemoveLiveTemporaries();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Delivered once this handler returns, as the signal is blocked inside it.
    ::raise(signal);
    errno = saved;
}

}  // namespace

bool LiveTemporary::Register(const std::string& path) {
    Forget();
    if (path.empty() || path.size() >= kPathMax) return false;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(kLive);
        slot_ = i;
        return true;
    }
    return false;
}

void LiveTemporary::Forget() {
    if (slot_ < 0) return;
    slots[slot_].state.store(kFree);
    slot_ = -1;
}

void RemoveLiveTemporaries() {
    for (Slot& slot : slots)
        if (slot.state.load() == kLive) ::unlink(slot.path);
}

int LiveTemporaryCount() {
    int count = 0;
    for (const Slot& slot : slots) count += slot.state.load() == kLive ? 1 : 0;
    return count;
}

void InstallTemporaryCleanup() {
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Past the file size limit (ulimit -f) a write fails with EFBIG, said as a full
    // disk is and its temporary removed; the signal's default would end the program
    // there, without its result and with the temporary left.
    ::signal(SIGXFSZ, SIG_IGN);
}

CleanupSignalsHeld::CleanupSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace base
