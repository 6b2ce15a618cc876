/*
 * Checks that `base::FileLock` lets one holder at a time take the lock belonging to a file, both
 * between objects of one process and between two processes. The tests also cover how long a waiter
 * is patient, what `busy` and the reason text say after a refusal, and which kinds of lock file
 * are turned down. Each test works in its own temporary folder.
 */
#include "base/file_lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "file_lock_test.XXXXXX").string();
        // `mkdtemp` replaces the X characters in place, so `pattern` holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = (dir_ / "settings.ini").string();
    }
    void TearDown() override {
        std::error_code ec;
        // With an error code the removal does not throw, so a failed clean-up does not fail the
        // test.
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::string file_;
};

TEST_F(FileLockTest, ExcludesASecondTakerUntilReleased) {
    base::FileLock first;
    std::string why;
    ASSERT_TRUE(first.TryLock(file_, &why)) << why;
    EXPECT_TRUE(first.Held());
    struct stat st {};
    // The lock lives in a neighbour, `settings.ini.lock`; the file itself is not created here.
    ASSERT_EQ(::stat((file_ + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    base::FileLock second;
    bool busy = false;
    EXPECT_FALSE(second.TryLock(file_, &why, &busy));
    EXPECT_TRUE(busy);
    EXPECT_NE(why.find("being changed by another program"), std::string::npos) << why;
    EXPECT_FALSE(second.Held());

    // Moving the lock keeps it held; only the last owner's end releases it.
    base::FileLock moved = std::move(first);
    EXPECT_FALSE(second.TryLock(file_, &why, &busy));
    moved.Unlock();
    EXPECT_TRUE(second.TryLock(file_, &why, &busy)) << why;
}

TEST_F(FileLockTest, WaitsForItsHolderOnlyWhilePatienceLasts) {
    base::FileLock holder;
    ASSERT_TRUE(holder.TryLock(file_, nullptr));
    base::VirtualClock clock;
    base::FileLock waiter;
    bool busy = false;
    EXPECT_FALSE(waiter.Lock(file_, clock, std::chrono::milliseconds(500), nullptr, &busy));
    EXPECT_TRUE(busy);
    // Time counts from the clock's zero: giving up at 500 ms passes, at 499 or 600 ms it fails.
    EXPECT_GE(clock.Now(), base::TimePoint(std::chrono::milliseconds(500)));
    EXPECT_LT(clock.Now(), base::TimePoint(std::chrono::milliseconds(600)));
}

TEST_F(FileLockTest, AnotherProcessHoldingTheLockIsSeenAsBusy) {
    // `ready` carries the child's result to the parent; nothing is written to `release`, whose
    // closing is the signal.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its copy of the write end first; while it stayed open, the parent's close
    // would not end the poll.
    if (child == 0) {
        ::close(release[1]);
        base::FileLock lock;
        const char ok = lock.TryLock(file_, nullptr) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // Holds the lock until the parent closes its end, 10 s at most.
        pollfd wait{release[0], POLLIN, 0};
        (void)::poll(&wait, 1, 10000);
        ::_exit(0);
    }
    ::close(release[0]);
    char ok = '0';
    // Blocks until the child has tried the lock, so the parent's attempt can not come first.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    base::FileLock mine;
    bool busy = false;
    EXPECT_FALSE(mine.TryLock(file_, nullptr, &busy));
    EXPECT_TRUE(busy);
    ::close(release[1]);
    int status = 0;
    // `_exit` skips the destructor of the child's lock, so the attempt after this shows that the
    // end of the process frees it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(mine.TryLock(file_, nullptr, &busy));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(FileLockTest, ALockFileThatIsNotARegularFileIsRefused) {
    const std::string target = (dir_ / "elsewhere").string();
    std::ofstream(target) << "x";
    // The link leads to an existing regular file, so it is the link itself that must be refused.
    ASSERT_EQ(::symlink(target.c_str(), (file_ + ".lock").c_str()), 0);
    base::FileLock lock;
    std::string why;
    // Starts as true to show that the refusal sets it to false: waiting would not help here.
    bool busy = true;
    EXPECT_FALSE(lock.TryLock(file_, &why, &busy));
    EXPECT_FALSE(busy);
    EXPECT_NE(why.find(file_ + ".lock"), std::string::npos) << why;

    const std::string fifoFile = (dir_ / "log").string();
    // Opening a FIFO can block until its other end is opened, so the test also needs `TryLock` to
    // return.
    ASSERT_EQ(::mkfifo((fifoFile + ".lock").c_str(), 0600), 0);
    EXPECT_FALSE(lock.TryLock(fifoFile, &why, &busy));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

}  // namespace
