/*
 * Adds entries to the end of an existing log file and builds the texts that go with them. Each
 * call opens and closes the file itself, and a failure comes back as false with the system's
 * reason in why.
 */
#include "console/history_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace console {

namespace {
bool Fail(std::string* why, int error) {
    // An error of 0 would read as success, so it is reported as an I/O error.
    if (why) *why = std::strerror(error ? error : EIO);
    return false;
}
}  // namespace

bool HistoryLogWritable(const std::string& path, std::string* why) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");  // r+: never creates the file
    if (!file) return Fail(why, errno);
    std::fclose(file);
    return true;
}

bool AppendHistoryLog(const std::string& path, const std::string& text, std::string* why) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) return Fail(why, errno);
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Text must come with bare newlines; a CR LF passed in would go out as CR CR LF.
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    // The flush brings out write errors that buffering would hide until the close.
    const bool ok = std::fseek(file, 0, SEEK_END) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                    std::fflush(file) == 0;
    // Saved first because fclose may change errno.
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
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026-03.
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

}  // namespace console
