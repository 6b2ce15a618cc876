/*
 * Checks that temporaries still registered are removed when a signal ends the process, and that a
 * registration gives its slot back. The process under test has to die, so the signal test forks:
 * the child registers its files and waits, while the parent sends the signal and then looks at the
 * wait status and the folder.
 */
#include "base/temporary_files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class TemporaryFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (fs::path(::testing::TempDir()) / "temporary_files_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Make(const std::string& name) const {
        const std::string path = (dir_ / name).string();
        std::ofstream(path) << "half written";
        return path;
    }
    fs::path dir_;
};

// Waits at most 10 s for the child; one that does not end is killed and reported.
int WaitFor(pid_t child) {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end within 10 s";
    return status;
}

// The child registers two temporaries, forgets the one it "renamed into place", and
// waits to be ended; the signal removes the live one, and the child still dies of it.
TEST_F(TemporaryFilesTest, TheTerminatingSignalsRemoveTheLiveTemporariesAndStillEnd) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string live = Make("image.kvz.Live01");
        const std::string renamed = Make("image.kvz");
        // The byte through this pipe tells the parent that the cleanup is installed and the files
        // registered; a signal sent earlier could end the child too soon. It also carries the
        // child's count check, since a failed expectation in the child would not reach the
        // parent's results.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            base::InstallTemporaryCleanup();
            base::LiveTemporary writing(live);
            { base::LiveTemporary done(renamed); }
            const char ok = base::LiveTemporaryCount() == 1 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            // Ended by the parent's signal; 10 s at most otherwise.
            (void)::poll(nullptr, 0, 10000);
            ::_exit(3);
        }
        ::close(ready[1]);
        char ok = '0';
        // The parent has closed its own write end, so if the child dies early this read returns 0
        // instead of blocking.
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(ok, '1');
        ASSERT_EQ(::kill(child, signal), 0);
        const int status = WaitFor(child);
        // Cleaning up and then exiting normally would not pass: the child must be reported as
        // killed by that very signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(fs::exists(live));
        EXPECT_TRUE(fs::exists(renamed));
        fs::remove(renamed);
    }
}

TEST_F(TemporaryFilesTest, SlotsAreReusedAndAPathTooLongIsNotTaken) {
    // Each round's destructor must free the slot, or the count would already be 2 in the second
    // round.
    for (int round = 0; round < 40; ++round) {
        base::LiveTemporary temporary;
        ASSERT_TRUE(temporary.Register((dir_ / "t").string()));
        EXPECT_EQ(base::LiveTemporaryCount(), 1);
    }
    EXPECT_EQ(base::LiveTemporaryCount(), 0);
    base::LiveTemporary tooLong;
    // A refused path must not take up a slot, so the count stays 0 while tooLong is still alive.
    EXPECT_FALSE(tooLong.Register(std::string(5000, 'x')));
    EXPECT_EQ(base::LiveTemporaryCount(), 0);
}

}  // namespace
