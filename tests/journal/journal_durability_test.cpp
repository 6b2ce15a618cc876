// A record Append reports as written is on the disk: its whole line synced, and
// for a journal it created the folder's entry too; a sync that fails is no record
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace {

namespace fs = std::filesystem;

// What a sync was asked for: the file (by inode) and its size at that moment.
struct Synced {
    ino_t inode = 0;
    off_t size = 0;
    bool folder = false;
};

// Guards the list while syncs are recorded; the tests read it without the lock, after Append has
// returned.
std::mutex watchMutex;
std::vector<Synced> synced;
bool failSyncs = false;

// Stands in for the journal's sync: notes what the descriptor refers to, then fails on request or
// passes the call on to fsync.
int WatchedSync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    {
        std::lock_guard<std::mutex> hold(watchMutex);
        // Noted before the failure below, so a sync that fails is in the list as well.
        synced.push_back({st.st_ino, st.st_size, S_ISDIR(st.st_mode)});
        if (failSyncs) {
            errno = EIO;
            return -1;
        }
    }
    return ::fsync(fd);
}

journal::Record Sample(int n) {
    journal::Record r;
    r.id = journal::NewRecordId();
    r.time = "2026-12-16T06:01:02.345Z";
    r.station = "bench-3";
    r.program = "kvz";
    r.line = n;
    r.serial = "VB00000" + std::to_string(n);
    r.operation = "epv";
    r.result_text = "OK";
    return r;
}

class JournalDurability : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "durability.XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in pattern, so the folder is taken from
        // pattern afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        journal_ = journal::JournalPath(folder_);
        // These globals outlive a test, so what the one before left is cleared before the hook
        // goes in.
        synced.clear();
        failSyncs = false;
        previous_ = journal::ReplaceSync(&WatchedSync);
    }
    void TearDown() override {
        // The hook is process-wide; without this, later tests would go on using WatchedSync.
        journal::ReplaceSync(previous_);
        fs::remove_all(folder_);
    }
    static ino_t InodeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    }
    // The syncs of the journal itself, each with the size it had then.
    std::vector<off_t> JournalSyncs() const {
        std::vector<off_t> sizes;
        // The hook sees only descriptors, so a sync is matched to its file by inode, not by path.
        const ino_t inode = InodeOf(journal_);
        for (const auto& s : synced) {
            if (!s.folder && s.inode == inode) sizes.push_back(s.size);
        }
        return sizes;
    }
    bool FolderSynced() const {
        const ino_t inode = InodeOf(folder_);
        for (const auto& s : synced) {
            if (s.folder && s.inode == inode) return true;
        }
        return false;
    }

    fs::path folder_, journal_;
    journal::SyncFunction previous_ = nullptr;
};

TEST_F(JournalDurability, EachRecordIsSyncedWholeAndANewJournalsNameToo) {
    ASSERT_TRUE(journal::Append(journal_, Sample(1)));
    const auto first = static_cast<off_t>(fs::file_size(journal_));
    // Exactly one sync, at the file's final size: one made before the last bytes were written
    // would show a smaller size, and an extra one a second entry.
    EXPECT_EQ(JournalSyncs(), std::vector<off_t>{first});
    EXPECT_TRUE(FolderSynced());

    synced.clear();
    ASSERT_TRUE(journal::Append(journal_, Sample(2)));
    const auto second = static_cast<off_t>(fs::file_size(journal_));
    EXPECT_GT(second, first);
    EXPECT_EQ(JournalSyncs(), std::vector<off_t>{second});
    EXPECT_EQ(journal::Read(journal_).records.size(), 2u);
}

TEST_F(JournalDurability, ARecordWhoseSyncFailedIsNotReportedWritten) {
    ASSERT_TRUE(journal::Append(journal_, Sample(1)));
    // Set only now, so that the first record is written and the failure meets a journal that
    // already exists.
    failSyncs = true;
    const base::Status appended = journal::Append(journal_, Sample(2));
    ASSERT_FALSE(appended);
    EXPECT_NE(appended.error().Message().find("cannot sync"), std::string::npos)
        << appended.error().Message();
    // One sync for the first record and the failed one for the second: the error comes from a sync
    // that was really tried.
    EXPECT_EQ(JournalSyncs().size(), 2u);
}

}  // namespace
