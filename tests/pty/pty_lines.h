#pragma once
// The handshake lines of the rig's terminal devices, shared by the library
// preloaded into kvz (the PC's side) and the virtual programmers of the test
// (the programmer's side) through a small file both map.
//
// A pseudo-terminal has no modem lines, so the preloaded library answers the
// line calls (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC) for the rig's devices.
// Each such call, and each open, waits until the programmer has taken every
// byte written before it and the lines as they now are: a bridge's control
// transfer, too, reaches the programmer after the data sent before it. A flush
// of the PC's output waits the same way: a bridge has sent what it was given
// long before the PC flushes, while a pseudo-terminal would drop bytes its
// master side has not read yet.
#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace pty_rig {

// Names the shared file in the environment of kvz.
inline constexpr const char* kLinesVariable = "KVZ_PTY_LINES";
inline constexpr uint32_t kLinesMagic = 0x4B565A4Cu;
inline constexpr int kMaxPorts = 4;

struct PortLines {
    std::atomic<uint64_t> rdev;      // the terminal's device number; 0: no port
    std::atomic<uint32_t> outputs;   // TIOCM_RTS and TIOCM_DTR as the PC set them
    std::atomic<uint32_t> inputs;    // TIOCM_CTS and TIOCM_DSR as the programmer drives them
    std::atomic<uint64_t> written;   // bytes the PC wrote to the terminal
    std::atomic<uint32_t> request;   // line calls and opens of the PC, counted
    std::atomic<uint32_t> answered;  // the last of them the programmer caught up with
    std::atomic<uint32_t> late;      // calls that stopped waiting for the programmer
    std::atomic<uint32_t> opens;
    std::atomic<uint64_t> lost;  // bytes written that never reached the programmer
    std::atomic<uint32_t> gone;  // pulled out: the line calls fail as on a hung-up terminal
};

struct SharedLines {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> count;
    PortLines port[kMaxPorts];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the lines are shared between processes");

// How long a line call waits for the programmer's side.
inline constexpr int kSyncWaitMs = 5000;

}  // namespace pty_rig
