#pragma once
// What the station's ports have in common: noticing a changed NN.prog, and a
// read that waits for the device's answers as a USB bridge read does.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/clock.h"

namespace sim {

// Identifies one version of a file: every save renames a new file into place, so
// the inode changes even when two saves fall into the same clock tick.
struct FileStamp {
    ino_t inode = 0;
    int64_t modifiedNs = -1;
    bool operator==(const FileStamp&) const = default;
};

inline FileStamp StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Reads up to `count` bytes from `device` (Send and NextAnswerAt at a time),
// sleeping on `clock` for answers due within the read time-out; when nothing
// more will come, the read returns at its time-out with what came.
template <typename Device>
size_t ReadWithinTimeout(Device& device, base::Clock& clock, uint32_t timeoutMs, uint8_t* buffer,
                         size_t count) {
    size_t got = 0;
    const base::TimePoint deadline =
        clock.Now() + base::Duration(std::chrono::milliseconds(timeoutMs));
    for (;;) {
        got += device.Send(buffer + got, count - got, clock.Now());
        if (got == count) break;
        base::TimePoint at{};
        const base::TimePoint now = clock.Now();
        if (device.NextAnswerAt(at) && at <= deadline) {
            clock.Sleep(std::max(at - now, base::Duration{1}));
            continue;
        }
        if (deadline > now) clock.Sleep(deadline - now);
        got += device.Send(buffer + got, count - got, clock.Now());
        break;
    }
    return got;
}

}  // namespace sim
