#pragma once
// Paths that are not regular files, made in a test's own folder, for writers
// that must refuse them: each with the word its refusal names and a snapshot
// of what is there, to show it unchanged afterwards.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

struct OddPath {
    std::string path;
    const char* reason;  // what the refusal says the path is
};

// What is at `path`, not following a link: its type, a link's target, a
// regular file's bytes.
inline std::string Snapshot(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISCHR(st.st_mode))
        return "char device " + std::to_string(major(st.st_rdev)) + "," +
               std::to_string(minor(st.st_rdev));
    std::ifstream in(path, std::ios::binary);
    return "file " + std::string(std::istreambuf_iterator<char>(in), {});
}

// In `folder` (ending in '/'), named `stem` plus a suffix and `extension`: a
// FIFO, a link to a file holding "precious" (stem + "-victim"), a dangling
// link, a folder, and, where the test may make one (as root), a character
// device with /dev/null's numbers.
inline constexpr const char* kFifo = "it is a pipe (FIFO), not a regular file";
inline constexpr const char* kLink = "it is a symbolic link; it is not written through";
inline constexpr const char* kFolder = "it is a folder, not a file";
inline constexpr const char* kDevice = "it is a character device, not a regular file";

inline std::vector<OddPath> MakeOddPaths(const std::string& folder, const std::string& stem,
                                         const std::string& extension) {
    std::vector<OddPath> paths;
    const std::string victim = folder + stem + "-victim";
    std::ofstream(victim) << "precious";
    const auto name = [&](const char* what) { return folder + stem + "-" + what + extension; };
    if (::mkfifo(name("fifo").c_str(), 0600) == 0) paths.push_back({name("fifo"), kFifo});
    if (::symlink(victim.c_str(), name("link").c_str()) == 0)
        paths.push_back({name("link"), kLink});
    if (::symlink((folder + stem + "-nowhere").c_str(), name("dangling").c_str()) == 0)
        paths.push_back({name("dangling"), kLink});
    if (::mkdir(name("folder").c_str(), 0700) == 0) paths.push_back({name("folder"), kFolder});
    if (::mknod(name("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        paths.push_back({name("null"), kDevice});
    return paths;
}

}  // namespace testing_support
