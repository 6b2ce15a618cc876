#pragma once
// A file size limit for the scope of a test step: writes beyond it fail as on a
// full disk, for root too. SIGXFSZ is ignored meanwhile, so that the write fails
// with "File too large" instead of killing the test.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>

namespace testing_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (set_) ::setrlimit(RLIMIT_FSIZE, &saved_);
        if (previous_ != SIG_ERR) std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set: the test can not show the failure.
    bool ok() const { return set_; }

private:
    struct rlimit saved_ {};
    void (*previous_)(int) = SIG_ERR;
    bool set_ = false;
};

// Runs `step` under a limit of `bytes` and gives what it returns.
template <class Step>
auto WithFileSizeLimit(rlim_t bytes, Step step) {
    FileSizeLimit limit(bytes);
    EXPECT_TRUE(limit.ok()) << "the file size limit could not be set";
    return step();
}

}  // namespace testing_support
