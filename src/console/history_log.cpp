#include "console/history_log.h"

#include <cstdio>

namespace console {

bool HistoryLogWritable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");  // r+: never creates the file
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool AppendHistoryLog(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) return false;
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    const bool ok = std::fseek(file, 0, SEEK_END) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::string LogEntryHead(const std::tm& when, const char* operation) {
    char head[64];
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
