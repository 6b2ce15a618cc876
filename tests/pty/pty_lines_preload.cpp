// Preloaded into kvz by the Pty tests only: gives the rig's pseudo-terminals the
// modem lines of a USB serial bridge (see pty_lines.h). Every other call, and
// every other file, goes to the C library unchanged.
//
// The entry points carry their C names as assembler labels, so that they stand
// beside the C library's declarations (and its fortified inline wrappers)
// without clashing with them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "pty_lines.h"

extern "C" {
int PtyRigIoctl(int fd, unsigned long request, ...) __asm__("ioctl");
int PtyRigOpen(const char* path, int flags, ...) __asm__("open");
// The checked open that fortified callers (libserialport among them) make.
int PtyRigOpen2(const char* path, int flags) __asm__("__open_2");
ssize_t PtyRigWrite(int fd, const void* buffer, size_t count) __asm__("write");
int PtyRigTcflush(int fd, int queue) __asm__("tcflush");
}

namespace {

using pty_rig::PortLines;
using pty_rig::SharedLines;

using IoctlFn = int (*)(int, unsigned long, ...);
using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using TcflushFn = int (*)(int, int);

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

IoctlFn RealIoctl() {
    static const IoctlFn real = Next<IoctlFn>("ioctl");
    return real;
}
OpenFn RealOpen() {
    static const OpenFn real = Next<OpenFn>("open");
    return real;
}
Open2Fn RealOpen2() {
    static const Open2Fn real = Next<Open2Fn>("__open_2");
    return real;
}
TcflushFn RealTcflush() {
    static const TcflushFn real = Next<TcflushFn>("tcflush");
    return real;
}
WriteFn RealWrite() {
    static const WriteFn real = Next<WriteFn>("write");
    return real;
}

SharedLines* Map() {
    const char* path = std::getenv(pty_rig::kLinesVariable);
    if (!path) return nullptr;
    const int fd = RealOpen()(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* shared = mmap(nullptr, sizeof(SharedLines), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (shared == MAP_FAILED) return nullptr;
    auto* lines = static_cast<SharedLines*>(shared);
    return lines->magic.load() == pty_rig::kLinesMagic ? lines : nullptr;
}

SharedLines* Shared() {
    static SharedLines* const shared = Map();
    return shared;
}

// The rig's port behind `fd`, found by the terminal's device number: the node
// kvz opened is bound onto the pseudo-terminal's slave.
PortLines* PortOf(int fd) {
    SharedLines* shared = Shared();
    struct stat st {};
    if (!shared || fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return nullptr;
    const uint32_t count = shared->count.load();
    for (uint32_t i = 0; i < count && i < pty_rig::kMaxPorts; ++i) {
        if (shared->port[i].rdev.load() == st.st_rdev) return &shared->port[i];
    }
    return nullptr;
}

// Waits, bounded, until the programmer has caught up with this call.
void Sync(PortLines& port) {
    if (port.gone.load() != 0) return;
    const uint32_t ticket = port.request.fetch_add(1) + 1;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec pause{0, 20000};
    while (static_cast<int32_t>(port.answered.load() - ticket) < 0 && port.gone.load() == 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs > pty_rig::kSyncWaitMs) {
            port.late.fetch_add(1);
            return;
        }
        nanosleep(&pause, nullptr);
    }
}

constexpr uint32_t kOutputs = TIOCM_RTS | TIOCM_DTR;

}  // namespace

int PtyRigIoctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
        if (PortLines* port = PortOf(fd)) {
            int* bits = static_cast<int*>(argument);
            if (!bits) {
                errno = EFAULT;
                return -1;
            }
            if (port->gone.load() != 0) {
                errno = EIO;
                return -1;
            }
            const auto given = static_cast<uint32_t>(*bits) & kOutputs;
            if (request == TIOCMSET) port->outputs.store(given);
            if (request == TIOCMBIS) port->outputs.fetch_or(given);
            if (request == TIOCMBIC) port->outputs.fetch_and(~given);
            Sync(*port);
            if (request == TIOCMGET) {
                *bits = static_cast<int>(port->outputs.load() | port->inputs.load());
            }
            return 0;
        }
    }
    return RealIoctl()(fd, request, argument);
}

namespace {

// The kernel raises RTS and DTR when a USB serial port is opened.
int Opened(int fd) {
    if (fd >= 0) {
        if (PortLines* port = PortOf(fd)) {
            const int saved = errno;
            port->opens.fetch_add(1);
            port->outputs.fetch_or(kOutputs);
            Sync(*port);
            errno = saved;
        }
    }
    return fd;
}

}  // namespace

int PtyRigOpen(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return Opened(RealOpen()(path, flags, mode));
}

int PtyRigOpen2(const char* path, int flags) {
    return Opened(RealOpen2()(path, flags));
}

ssize_t PtyRigWrite(int fd, const void* buffer, size_t count) {
    const ssize_t written = RealWrite()(fd, buffer, count);
    if (written > 0) {
        const int saved = errno;
        if (PortLines* port = PortOf(fd)) port->written.fetch_add(static_cast<uint64_t>(written));
        errno = saved;
    }
    return written;
}

int PtyRigTcflush(int fd, int queue) {
    if (queue == TCOFLUSH || queue == TCIOFLUSH) {
        if (PortLines* port = PortOf(fd)) Sync(*port);
    }
    return RealTcflush()(fd, queue);
}
