#pragma once
// A folder of the target's own for files that must sit on disk beside each
// other (a writer's temporaries, a lock): inside KVZ_FUZZ_FOLDER when set
// (scripts/fuzz sets it and removes it, whatever the end), else in memory
// (/dev/shm) where there is one, so that syncs cost nothing. Removed when the
// fuzzer ends normally.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string MakeWorkFolder(const char* name) {
    namespace fs = std::filesystem;
    static std::string folder;
    const char* given = std::getenv("KVZ_FUZZ_FOLDER");
    const fs::path base = given && *given                ? fs::path(given)
                          : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                         : fs::temp_directory_path();
    std::string pattern = (base / (std::string(name) + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern + "/";
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    return folder;
}

// Replaces the file at path with the bytes given.
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) std::abort();
        done += static_cast<size_t>(wrote);
    }
    close(fd);
}
