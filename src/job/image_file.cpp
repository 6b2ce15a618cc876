/*
 * Writes the image text of a job to a file in a fresh temporary folder and gives that file the
 * job's time. Write returns an object only when the content, the time and the close all succeeded;
 * the folder lives as long as that object, so path() must not be used after it is gone.
 */
#include "job/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "journal/journal.h"

namespace job {

namespace {

base::Error Failed(const std::string& file, std::string what,
                   base::ErrorKind kind = base::ErrorKind::kWriteFailed) {
    return base::Error{kind, file, 0, std::move(what)};
}

}  // namespace

// folder_ is empty when no folder was made. The form of remove_all with an error code is used
// because a destructor must not throw.
ImageFile::~ImageFile() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

base::Result<std::unique_ptr<ImageFile>> ImageFile::Write(const Job& job,
                                                          const std::string& jobPath) {
    const std::string& name = job.image.file;
    // The name comes from the job file and is joined to the folder below: a slash or ".." would
    // lead out of it, and a NUL would cut the name short in open.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return Failed(jobPath, "its image's file name \"" + name + "\" is no file name",
                      base::ErrorKind::kRefused);
    std::unique_ptr<ImageFile> file(new ImageFile);
    std::string folder = (std::filesystem::temp_directory_path() / "kvz-job-XXXXXX").string();
    // mkdtemp puts the name it chose in place of the X's, so folder holds the real path
    // afterwards.
    if (!::mkdtemp(folder.data()))
        return Failed(folder, std::string("can not make a folder for the job's image: ") +
                                  std::strerror(errno));
    // Set before anything else can fail, so that the early returns below remove the folder.
    file->folder_ = folder;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failed(path, std::strerror(errno));
    const std::string& text = job.image.text;
    size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error is treated as a full disk; going on could
        // loop forever.
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The load header carries the file's modify time: the job's, the same everywhere.
    bool timed = false;
    // Set after the last write, since a write would move the time again.
    if (const auto when = journal::ParseTime(job.time); when && written == text.size()) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(when->time_since_epoch());
        struct timespec times[2] = {};
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds.count());
        timed = ::futimens(fd, times) == 0;
        if (!timed) error = errno;
    }
    // The first error is the one reported; a failing close does not cover it.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (written != text.size() || !timed)
        return Failed(path, error ? std::strerror(error) : "its time could not be set");
    file->path_ = path;
    return file;
}

}  // namespace job
