#pragma once
// A job's S-record image written out, under the name the job keeps, into a
// folder of this process's own, for the steps of a load or a program that read a
// file. Its modify time is the job's, so that every station loads the same stamp
// into a programmer's store. The folder goes with the object.
#include <memory>
#include <string>

#include "base/result.h"
#include "job/job.h"

namespace job {

class ImageFile {
public:
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    // The image of `job` written out; an Error naming the job file `jobPath` (a
    // name the image can not have) or the file that could not be written.
    static base::Result<std::unique_ptr<ImageFile>> Write(const Job& job,
                                                          const std::string& jobPath);

    const std::string& path() const { return path_; }

private:
    ImageFile() = default;
    std::string folder_, path_;
};

}  // namespace job
