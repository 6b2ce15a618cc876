#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace base {

struct ReplaceOptions {
    mode_t mode = 0600;                    // mode of the new file
    bool durable = true;                   // synced to the disk before the rename
    uid_t owner = static_cast<uid_t>(-1);  // kept when root rewrites another user's file
    gid_t group = static_cast<gid_t>(-1);
    bool keepMode = false;  // an existing file keeps its mode instead of `mode`
    bool umasked = false;   // a new file gets `mode` less the umask, as a plain create does
    // A file of the data folder: an existing one that is not the user's own, or that
    // its group or others may write, is refused (base::PrivateProblem), and the new
    // one is never writable by them, whatever `mode` and the umask say.
    bool privateFile = false;
};

// Why `path` can not be replaced by a new file: "" when nothing is there or it is
// a regular file; otherwise what it is ("it is a symbolic link; ...", "it is a
// pipe (FIFO), ...", "it is a character device, ...", "it is a folder, ..."). A
// link is not followed: what it points at does not matter.
std::string WhyNotReplaceable(const std::string& path);

// Replaces `path` with `content` through a temporary of a unique name beside it
// (O_EXCL | O_NOFOLLOW, so nothing planted in the folder is followed) and a
// rename, so readers and crashes see either the old file or the whole new one.
// An existing `path` that is not a regular file (a symbolic link, a FIFO, a
// device, a folder) is refused and left as it is. On failure `why` says why:
// what the path is, or the system's words.
bool ReplaceFileContent(const std::string& path, std::string_view content,
                        const ReplaceOptions& options, std::string* why);

// Gives the next piece of a file's content in `chunk`; an empty chunk ends it.
// False, with why in `why`, when the content could not be had.
using ChunkSource = std::function<bool(std::string& chunk, std::string* why)>;

// As ReplaceFileContent, with the content taken piece by piece from `next`, so
// that a large file is never held in memory whole. With `keepExisting` a file
// already at `path` is never replaced: the call fails saying so, and the file
// stays as it was.
bool WriteFileFrom(const std::string& path, const ChunkSource& next, const ReplaceOptions& options,
                   bool keepExisting, std::string* why);

// Opens a file for reading only when it is a regular file: a FIFO or a device in
// its place would block the reader forever. `why` says what the file is instead,
// or the system's reason the open failed.
std::FILE* OpenRegularFile(const std::string& path, std::string* why);

// OpenRegularFile() for a file of the data folder: also refused, with
// base::PrivateProblem()'s words, when it is not the user's own or its group or
// others may write it.
std::FILE* OpenPrivateFile(const std::string& path, std::string* why);

// Whether `path` is itself a symbolic link (not followed).
bool IsSymbolicLink(const std::string& path);

// A small regular file read whole, up to `limit` bytes; empty when it is not a
// regular file or can not be read. Anything may stand in a file's place: a
// FIFO is not waited on, a device (a link to /dev/zero, a port) is never opened.
std::string ReadSmallRegularFile(const std::string& path, size_t limit);

}  // namespace base
