#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/clock.h"
#include "base/file_lock.h"
#include "console/console_app.h"
#include "operations/console_state.h"
#include "operations/history_log.h"
#include "support/sim_fixture.h"

namespace {

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The page image and the log hold ID codes: made for their owner alone.
TEST(ProgramFiles, AreCreatedForTheOwnerAlone) {
    testing_support::TempFolder temp;
    console::CreateProgramFiles(temp.path());
    for (const char* name : {operations::kPageImageFile, operations::kHistoryLogFile}) {
        struct stat st {};
        ASSERT_EQ(::lstat((temp.path() + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// A link planted in place of the log or the page image never makes a file
// elsewhere, and the log is not appended through it.
TEST(ProgramFiles, PlantedLinksAreNotFollowed) {
    testing_support::TempFolder temp;
    const std::string victim = temp.path() + "victim";
    std::ofstream(victim) << "precious";
    const std::string log = temp.path() + operations::kHistoryLogFile;
    const std::string image = temp.path() + operations::kPageImageFile;
    ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
    ASSERT_EQ(::symlink((temp.path() + "made").c_str(), image.c_str()), 0);  // dangling
    console::CreateProgramFiles(temp.path());
    EXPECT_FALSE(std::filesystem::exists(temp.path() + "made"));

    std::string why;
    EXPECT_FALSE(operations::HistoryLogWritable(log, &why));
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    EXPECT_FALSE(operations::AppendHistoryLog(log, "\nentry", &why));
    EXPECT_EQ(Text(victim), "precious");

    ASSERT_EQ(::unlink(log.c_str()), 0);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    EXPECT_FALSE(operations::AppendHistoryLog(log, "\nentry", &why));  // refused, not waited on
    EXPECT_EQ(why, "it is not a regular file");
}

// An entry waits for another program's entry (the log's lock) and, when that does
// not end, is refused naming the log rather than written in between.
TEST(ProgramFiles, AHistoryLogEntryWaitsForTheLogsLock) {
    testing_support::TempFolder temp;
    console::CreateProgramFiles(temp.path());
    const std::string log = temp.path() + operations::kHistoryLogFile;
    base::FileLock other;
    ASSERT_TRUE(other.TryLock(log, nullptr));
    base::VirtualClock clock;
    std::string why;
    EXPECT_FALSE(operations::AppendHistoryLog(log, "\nentry", &why, &clock));
    EXPECT_NE(why.find(log + " is being changed by another program"), std::string::npos) << why;
    EXPECT_EQ(clock.Now(), operations::kHistoryLogPatience);
    EXPECT_EQ(Text(log), "");

    other.Unlock();
    EXPECT_TRUE(operations::AppendHistoryLog(log, "\nentry", &why, &clock)) << why;
    EXPECT_EQ(Text(log), "\r\nentry");
}

}  // namespace
