#include "base/ini_file.h"

#include "base/ownership.h"
#include "base/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace base {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kNewFileLineEnd = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::ranges::equal(a, b, {}, lower, lower);
}

struct Line {
    std::string_view text;    // without its line end
    std::string_view ending;  // "\r\n", "\n", or empty on a last line without one
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    while (!content.empty()) {
        const auto nl = content.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({content, {}});
            break;
        }
        const std::size_t cr = nl > 0 && content[nl - 1] == '\r' ? 1 : 0;
        lines.push_back({content.substr(0, nl - cr), content.substr(nl - cr, cr + 1)});
        content.remove_prefix(nl + 1);
    }
    return lines;
}

enum class Kind { Other, Section, Entry };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;       // section or key name, trimmed
    std::size_t valueStart = 0;  // entries: offset of the value in the line text
    std::string_view value;      // entries: trimmed value
};

Parsed ParseLine(std::string_view text, bool firstLine) {
    if (firstLine && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    const std::string_view body = Trim(text);
    if (body.starts_with('[')) {
        const auto close = body.find(']');
        if (close == std::string_view::npos) return {};
        return {Kind::Section, Trim(body.substr(1, close - 1)), 0, {}};
    }
    const auto eq = text.find('=');
    if (body.starts_with(';') || eq == std::string_view::npos) return {};
    std::size_t valueStart = eq + 1;
    while (valueStart < text.size() && kBlanks.find(text[valueStart]) != std::string_view::npos)
        ++valueStart;
    return {Kind::Entry, Trim(text.substr(0, eq)), valueStart, Trim(text.substr(eq + 1))};
}

bool IsContent(const Line& line, const Parsed& parsed, bool firstLine) {
    if (parsed.kind != Kind::Other) return true;
    std::string_view body = line.text;
    if (firstLine && body.starts_with(kUtf8Bom)) body.remove_prefix(kUtf8Bom.size());
    body = Trim(body);
    return !body.empty() && !body.starts_with(';');
}

// Where a section and a key sit in the file; indexes into the line list.
struct Location {
    std::optional<std::size_t> section;
    std::optional<std::size_t> entry;
    std::size_t lastContent = 0;  // last line of the section that is not blank or comment
    Parsed entryParsed;
};

Location Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool first = i == 0;
        const Parsed parsed = ParseLine(lines[i].text, first);
        if (parsed.kind == Kind::Section) {
            if (at.section) break;  // only the first section of that name counts
            if (SameName(parsed.name, section)) at.section = at.lastContent = i;
            continue;
        }
        if (!at.section) continue;
        if (parsed.kind == Kind::Entry && SameName(parsed.name, key)) {
            at.entry = i;
            at.entryParsed = parsed;
            break;
        }
        if (IsContent(lines[i], parsed, first)) at.lastContent = i;
    }
    return at;
}

// Reads a whole regular file; nullopt when it is missing, not a regular file or unreadable.
std::optional<std::string> ReadFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Our rule for "read-only": no write bit at all, which holds for root too.
bool Writable(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0;
}

bool Storable(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string GetProfileString(const fs::path& path, std::string_view section, std::string_view key,
                             std::string_view defaultValue, std::size_t bufferSize) {
    std::string_view result = defaultValue;
    std::optional<std::string> content;
    std::vector<Line> lines;
    {
        // Non-blocking so that a FIFO in the file's place cannot hang the caller.
        Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // A file another user planted, or one others may change, is not taken:
        // its values would choose where the records go.
        struct stat st {};
        const bool trusted = fd.get() >= 0 && fstat(fd.get(), &st) == 0 &&
                             (!S_ISREG(st.st_mode) || PrivateProblem(st).empty());
        if (trusted) content = ReadFile(fd.get());
    }
    if (content) {
        lines = SplitLines(*content);
        const Location at = Locate(lines, Trim(section), Trim(key));
        if (at.entry) {
            result = at.entryParsed.value;
            if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') &&
                result.back() == result.front()) {
                result = result.substr(1, result.size() - 2);
            }
        }
    }
    result = result.substr(0, result.find('\0'));
    return std::string(result.substr(0, bufferSize == 0 ? 0 : bufferSize - 1));
}

namespace {

bool StorableEntry(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || !Storable(section) || section.find(']') != std::string_view::npos)
        return false;
    return !key.empty() && Storable(key) && key.find('=') == std::string_view::npos &&
           !key.starts_with('[') && !key.starts_with(';') && Storable(value);
}

// `content` with `key` of `section` set to `value`; names already trimmed and storable.
std::string SetEntry(std::string_view content, std::string_view section, std::string_view key,
                     std::string_view value) {
    const std::vector<Line> lines = SplitLines(content);
    std::string_view lineEnd = kNewFileLineEnd;
    if (const auto it =
            std::ranges::find_if(lines, [](const Line& l) { return !l.ending.empty(); });
        it != lines.end()) {
        lineEnd = it->ending;
    }
    const Location at = Locate(lines, section, key);
    const std::string entry = std::string(key) + "=" + std::string(value);

    std::string updated;
    updated.reserve(content.size() + section.size() + entry.size() + 8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (at.entry == i) {
            updated += lines[i].text.substr(0, at.entryParsed.valueStart);
            updated += value;
            updated += lines[i].ending;
            continue;
        }
        updated += lines[i].text;
        // A line gets an ending of its own only when something now follows it.
        const bool insertAfter = !at.entry && at.section && at.lastContent == i;
        const bool followed = insertAfter || (!at.section && i + 1 == lines.size());
        updated += lines[i].ending.empty() && followed ? lineEnd : lines[i].ending;
        if (insertAfter) updated.append(entry).append(lineEnd);
    }
    if (!at.section) {
        updated.append("[").append(section).append("]").append(lineEnd);
        updated.append(entry).append(lineEnd);
    }
    return updated;
}

bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// What a path that is not a regular file is instead.
std::string NotAFile(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link; it is not written through";
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a file";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
    return "it is not a regular file";
}

}  // namespace

bool WriteProfileString(const fs::path& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    const ProfileEntry entry{std::string(section), std::string(key), std::string(value)};
    return WriteProfileStrings(path, std::span(&entry, 1), nullptr);
}

bool WriteProfileStrings(const fs::path& path, std::span<const ProfileEntry> entries,
                         std::string* why) {
    for (const ProfileEntry& e : entries) {
        if (!StorableEntry(Trim(e.section), Trim(e.key), e.value))
            return Fail(why, "\"" + e.key + "=" + e.value + "\" can not be stored in an INI file");
    }

    // A symbolic link in the settings file's place is refused: whoever planted it
    // would choose which file a run (perhaps root's) rewrites.
    const fs::path target = path;
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail(why, NotAFile(st));
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Fail(why, std::strerror(errno));
    std::string content;
    if (exists) {
        // The file holds the targets' ID codes: one planted by another user, or one
        // others may change, is never written.
        if (std::string problem = PrivateProblem(st); !problem.empty())
            return Fail(why, std::move(problem));
        if (!Writable(st)) return Fail(why, "it is read-only");
        Fd fd(open(target.c_str(),
                   O_RDWR | O_NOFOLLOW | O_CLOEXEC));  // fails when we may not write it
        if (fd.get() < 0) return Fail(why, std::strerror(errno));
        auto read = ReadFile(fd.get());
        if (!read) return Fail(why, std::strerror(errno ? errno : EIO));
        content = std::move(*read);
    }

    for (const ProfileEntry& e : entries)
        content = SetEntry(content, Trim(e.section), Trim(e.key), e.value);

    // A new file stays readable by its owner alone: the console keeps the targets'
    // ID code in it. An existing one keeps its mode and owner.
    base::ReplaceOptions options;
    options.privateFile = true;
    if (exists) {
        options.mode = st.st_mode & 07777;
        options.owner = st.st_uid;
        options.group = st.st_gid;
    }
    return ReplaceFileContent(target.string(), content, options, why);
}

bool ProfileChange::Lock(Clock& clock, std::string* why, Duration patience) {
    entries_.clear();
    return lock_.Lock(path_.string(), clock, patience, why);
}

void ProfileChange::Set(std::string_view section, std::string_view key, std::string_view value) {
    entries_.push_back({std::string(section), std::string(key), std::string(value)});
}

bool ProfileChange::Commit(std::string* why) {
    if (!lock_.Held()) return Fail(why, path_.string() + " is not locked for the change");
    const bool ok = entries_.empty() || WriteProfileStrings(path_, entries_, why);
    entries_.clear();
    lock_.Unlock();
    return ok;
}

bool ChangeProfile(const fs::path& path, Clock& clock, std::span<const ProfileEntry> entries,
                   std::string* why, bool* busy) {
    FileLock lock;
    if (!lock.Lock(path.string(), clock, kProfileLockPatience, why, busy)) return false;
    return WriteProfileStrings(path, entries, why);
}

bool CanOpenForReadWrite(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !Writable(st) || !PrivateProblem(st).empty()) return false;
    return Fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)).get() >= 0;
}

}  // namespace base
