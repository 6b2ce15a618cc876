#pragma once
// Settings files with the behaviour of the Windows private-profile calls, which is
// what the console's INI file has always been read and written with:
//  - "[section]" lines open a section; "key=value" lines inside it hold the values;
//    lines before the first section, blank lines, ';' comments and lines without '='
//    carry no value but are kept as they are.
//  - Section and key names compare ASCII case-insensitively; blanks around the names
//    and around the value are not part of them, inner blanks are ("Auto save log").
//    A value enclosed in one pair of matching quotes is read without them.
//  - The first matching section and the first matching key in it win.
//  - Any bytes are tolerated (NUL, overlong lines, binary junk): what does not parse
//    is carried along, never a crash.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/file_lock.h"

namespace base {

// The console reads every key into a 128-character buffer, so a value comes back
// cut to 127 characters.
inline constexpr std::size_t kProfileBufferSize = 128;

// The value of `key` in `section`, or `defaultValue` when the file, the section or
// the key is missing or the key has no '='. Like the buffer it stands for, the
// result holds at most bufferSize - 1 characters and ends at a NUL byte.
std::string GetProfileString(const std::filesystem::path& path, std::string_view section,
                             std::string_view key, std::string_view defaultValue = {},
                             std::size_t bufferSize = kProfileBufferSize);

// Sets `key` in `section` to `value`: replaces the value of an existing key (its
// spelling and the blanks before the value stay), appends a new key after the last
// entry of its section, or appends the section at the end of the file; creates the
// file when missing, readable and writable by its owner only (mode 0600); an
// existing file keeps its mode and owner. Every other line stays byte for byte. New lines take the
// line ending of the file's first line; a new file gets CRLF, like the files the
// console has always written.
// The file is replaced through a temporary in the same folder (written, synced,
// renamed), so a crash or a full disk leaves the old file or the new one, never a
// half. Returns false, changing nothing, when the file cannot be written: a file
// without any write permission bit counts as read-only even for root, as the
// Windows read-only attribute does for an administrator. Names or values that
// could not be read back as written (line breaks, NUL, '=' in a key, ']' in a
// section, an empty name) are refused the same way.
// Not locked: between programs, change the file through ProfileChange.
bool WriteProfileString(const std::filesystem::path& path, std::string_view section,
                        std::string_view key, std::string_view value);

struct ProfileEntry {
    std::string section;
    std::string key;
    std::string value;
};

// Sets every entry as WriteProfileString does, in one replace of the file: a reader
// or a crash sees all of them or none. Refuses all when one entry can not be stored.
// `why` says why it failed: what the path is instead of a file, or the system's
// reason. Not locked; the caller holds the lock when others may change the file.
bool WriteProfileStrings(const std::filesystem::path& path, std::span<const ProfileEntry> entries,
                         std::string* why = nullptr);

// How long a change waits for another program's change of the same settings file:
// a change holds the lock for milliseconds, so this much means a stuck holder.
inline constexpr Duration kProfileLockPatience = std::chrono::seconds(5);

// A read-modify-write of a settings file as one step between the programs of a
// station: Lock() takes the file's FileLock, the caller reads what it needs and
// Set()s the new values, Commit() writes them all in one replace and releases the
// lock. Destroyed without Commit(), nothing is written.
class ProfileChange {
public:
    explicit ProfileChange(std::filesystem::path path) : path_(std::move(path)) {}
    // False when the lock could not be taken within kProfileLockPatience; `why` names
    // the file and says why.
    bool Lock(Clock& clock, std::string* why, Duration patience = kProfileLockPatience);
    void Set(std::string_view section, std::string_view key, std::string_view value);
    bool Commit(std::string* why);

private:
    std::filesystem::path path_;
    FileLock lock_;
    std::vector<ProfileEntry> entries_;
};

// Lock, write `entries` in one replace, unlock. `busy`: the lock was held by another
// program for the whole patience.
bool ChangeProfile(const std::filesystem::path& path, Clock& clock,
                   std::span<const ProfileEntry> entries, std::string* why, bool* busy = nullptr);

// True when `path` is an existing regular file that this process may open for
// reading and writing, under the same read-only rule as WriteProfileString.
bool CanOpenForReadWrite(const std::filesystem::path& path);

}  // namespace base
