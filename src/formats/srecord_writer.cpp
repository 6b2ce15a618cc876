#include "formats/srecord_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/hex_text.h"
#include "formats/hex_digits.h"
#include "formats/hex_view_line.h"

namespace formats {

namespace {

std::string Record(uint32_t address, const uint8_t* data, size_t size) {
    const auto count = static_cast<unsigned>(size + 4);
    unsigned sum = count + (address >> 16 & 0xFFu) + (address >> 8 & 0xFFu) + (address & 0xFFu);
    char text[16];
    std::snprintf(text, sizeof text, "S2%02X%06X", count, address);
    std::string record(text);
    for (size_t i = 0; i < size; ++i) {
        record += kUpperHex[data[i] >> 4];
        record += kUpperHex[data[i] & 0xF];
        sum += data[i];
    }
    std::snprintf(text, sizeof text, "%02X", 0xFFu - (sum & 0xFFu));
    return record + text;
}

// A new file beside `path` that no one else can have made or linked: the name
// is unique, O_EXCL refuses one that exists (a symbolic link included).
int CreateTemporaryBeside(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter++);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Result<std::string> DataRecordFromHexViewLine(std::string_view line, size_t index, size_t lineCount,
                                              uint32_t readStart, uint32_t readEnd) {
    const std::string where = "hex view line " + std::to_string(index + 1);
    if (readEnd >= 0x100000 || readStart > readEnd) {
        return Error{ErrorKind::kBadContent, where, 0,
                     "the read range lies outside 00000 to FFFFF"};
    }
    HexViewBytes view;
    std::string fault = ParseHexViewLine(line, view);
    if (!fault.empty()) return Error{ErrorKind::kBadContent, where, 0, fault};

    uint32_t address = view.address;
    size_t size = view.shown.size();
    const bool first = index == 0;
    const bool last = index + 1 == lineCount;
    if (first) {
        // The first line starts at readStart, also when it is the only one.
        if (view.address != (readStart & ~0xFu) || view.firstShown != (readStart & 0xFu)) {
            return Error{ErrorKind::kBadContent, where, 0,
                         "the first line does not start at the read start"};
        }
        address = readStart;
    } else if (view.firstShown != 0) {
        return Error{ErrorKind::kBadContent, where, 0,
                     "a line after the first does not start at its line address"};
    }
    if (last && lineCount > 1 && view.address == (readEnd & ~0xFu)) {
        // The range ends inside this line: only the bytes up to readEnd.
        size = std::min<size_t>(size, (readEnd & 0xFu) + 1);
    } else if (!first && size != 16) {
        return Error{ErrorKind::kBadContent, where, 0, "a middle line does not show 16 bytes"};
    }
    return Record(address, view.shown.data(), size);
}

std::string EndRecord(uint32_t readStart) {
    const unsigned sum =
        0x04u + (readStart >> 16 & 0xFFu) + (readStart >> 8 & 0xFFu) + (readStart & 0xFFu);
    char text[32];
    std::snprintf(text, sizeof text, "S804%06X%02X", readStart & 0xFFFFFFu, 0xFFu - (sum & 0xFFu));
    return text;
}

Status WriteSRecordFile(const std::string& path, std::span<const std::string> hexViewLines,
                        uint32_t readStart, uint32_t readEnd) {
    // The whole text first: a damaged line must leave the old file as it was.
    std::string text(kSRecordHeaderLine);
    text += "\r\n";
    text.reserve(text.size() + hexViewLines.size() * 46 + 12);
    for (size_t i = 0; i < hexViewLines.size(); ++i) {
        Result<std::string> record =
            DataRecordFromHexViewLine(hexViewLines[i], i, hexViewLines.size(), readStart, readEnd);
        if (!record) return record.error();
        text += *record;
        text += "\r\n";
    }
    text += EndRecord(readStart);

    std::string temporary;
    const int fd = CreateTemporaryBeside(path, temporary);
    if (fd < 0) return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be created"};
    // Read target memory may hold the target's ID code: a new file is the
    // owner's alone; one written over keeps the mode it had.
    struct stat old {};
    bool ok = WriteAll(fd, text);
    if (ok && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, path, 0, "the file cannot be written"};
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Error{ErrorKind::kWriteFailed, path, 0, "the file cannot be put in place"};
    }
    return Ok();
}

}  // namespace formats
