// kvz journal --rotate's work: the records the database holds archived, the
// records that wait kept, and no record lost at any step.
#include "journal_pg/rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file_lock.h"
#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "plant_database.h"
#include "support/sim_fixture.h"

namespace {

using journal_pg::SyncOutcome;
using testing_support::MakeRecord;
using testing_support::PlantDatabase;

// Binary mode keeps every byte for comparison; a file that can't be opened reads as empty text.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Ids(const std::string& file) {
    std::vector<std::string> ids;
    for (const auto& r : journal::Read(file).records) ids.push_back(r.id);
    return ids;
}

// The ids expected of consecutive records: IdsOf(4, 2) names records 4 and 5. Ids don't depend on
// the image, so this also fits records made without one.
std::vector<std::string> IdsOf(int from, int count) {
    std::vector<std::string> ids;
    for (int n = from; n < from + count; ++n) ids.push_back(MakeRecord(n).id);
    return ids;
}

// 2026-12-18 05:45:02 UTC.
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1797572702));

// Works on files alone, with no server: what the database holds is expressed only by the cursor.
// Each test starts with records 1 to 5 and no cursor.
class Rotation : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= 5; ++n) {
            const base::Status appended = journal::Append(journal, MakeRecord(n));
            ASSERT_TRUE(appended) << appended.error().Message();
        }
    }
    // The fixed time makes the archive's name predictable, and makes a second rotation in one test
    // aim at the same name.
    journal_pg::RotateResult Rotate(bool databaseNamed) {
        return journal_pg::Rotate(journal, databaseNamed, kWhen, clock, std::chrono::seconds(0));
    }
    // The cursor written as a send writes it after record `n`.
    void SentUpTo(int n) {
        // n counts from one and must not exceed the records in the journal. SentUpTo(3) stores the
        // offset where record 3 ends, which is where record 4 begins, together with the id of
        // record 3.
        const auto read = journal::Read(journal);
        const base::Status written =
            journal_pg::WriteCursor(cursor, read.end_offsets[n - 1], read.records[n - 1].id);
        ASSERT_TRUE(written) << written.error().Message();
    }

    // Declared before the paths because members are initialised in this order and the paths are
    // built from it.
    testing_support::TempFolder temp;
    std::string journal = temp.path() + "Orva Family Brisko Journal.jsonl";
    std::string cursor = journal_pg::CursorPath(journal).string();
    std::string archive = temp.path() + "Orva Family Brisko Journal-20261218-054502.jsonl";
    base::SteadyClock clock;
};

TEST_F(Rotation, WithoutADatabaseEveryRecordIsArchivedAndTheJournalGoesOn) {
    EXPECT_EQ(journal_pg::ArchivePath(journal, kWhen).string(), archive);
    const journal_pg::RotateResult r = Rotate(false);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.archive.string(), archive);
    EXPECT_EQ(r.archived, 5u);
    EXPECT_EQ(r.waiting, 0u);
    EXPECT_EQ(Ids(archive), IdsOf(1, 5));
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: owner only, for the archive and
    // for the journal that goes on.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The journal must still exist, empty: file_size throws for a missing file.
    EXPECT_EQ(std::filesystem::file_size(journal), 0u);
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(journal::Append(journal, MakeRecord(6)));
    EXPECT_EQ(Ids(journal), IdsOf(6, 1));
    EXPECT_FALSE(std::filesystem::exists(cursor));  // none was there
}

// With a database, what the cursor says it holds goes; the rest waits, and the
// cursor sends exactly that next.
TEST_F(Rotation, WithADatabaseTheRecordsThatWaitStay) {
    // Three of five records count as sent, so three are archived and two stay.
    SentUpTo(3);
    const journal_pg::RotateResult r = Rotate(true);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.archived, 3u);
    EXPECT_EQ(r.waiting, 2u);
    EXPECT_EQ(Ids(archive), IdsOf(1, 3));
    EXPECT_EQ(Ids(journal), IdsOf(4, 2));
    // Record 4 now starts the file, so the offset restarts at 0. The fallback of 99 makes an
    // unreadable cursor fail instead of passing as 0.
    EXPECT_EQ(journal_pg::ReadCursor(cursor).value_or(99), 0u);
    EXPECT_EQ(journal_pg::CountWaiting(journal).value_or(0), 2u);

    // Nothing more is held: a second rotation archives nothing.
    const journal_pg::RotateResult again = Rotate(true);
    // Having nothing to archive is a success, told apart by the empty archive path. The first
    // archive already has the name this rotation would use, and that does no harm here.
    ASSERT_TRUE(again.ok) << again.why;
    EXPECT_TRUE(again.archive.empty());
    EXPECT_EQ(again.waiting, 2u);
    EXPECT_EQ(Ids(journal), IdsOf(4, 2));
}

// A stop after the journal was replaced and before the cursor was: the cursor
// left behind names the old journal, so everything that waited is sent.
TEST_F(Rotation, AStopBeforeTheCursorIsResetLosesNothing) {
    SentUpTo(3);
    // The stop is imitated by saving the cursor's bytes, rotating fully and putting them back.
    const std::string before = ReadWhole(cursor);
    ASSERT_TRUE(Rotate(true).ok);
    std::ofstream(cursor, std::ios::binary | std::ios::trunc) << before;
    // Grown past the old cursor's offset, so that only its naming tells.
    for (int n = 6; n <= 8; ++n) ASSERT_TRUE(journal::Append(journal, MakeRecord(n)));
    std::vector<std::string> warnings;
    // Taken at face value, the old offset would skip records at the front that were never sent.
    // Counting from 0 leaves all five waiting: 4 and 5 kept by the rotation, 6 to 8 added since.
    EXPECT_EQ(journal_pg::WaitingFrom(journal, &warnings), 0u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("belongs to another journal"), std::string::npos) << warnings[0];
    EXPECT_EQ(journal_pg::CountWaiting(journal).value_or(0), 5u);
}

// What can not be trusted archives nothing; what is there already stays as it is.
TEST_F(Rotation, NothingIsArchivedWhenItCanNotBeDoneSafely) {
    // The cases share one journal and run in order, so each has to leave it byte for byte as it
    // was. The cursor file of the first case stays; the later ones rotate with no database named.
    const std::string journalBefore = ReadWhole(journal);
    {
        SCOPED_TRACE("a cursor of an offset alone inside record 4");
        const auto ends = journal::Read(journal).end_offsets;
        // ends[2] is the end of record 3, so five bytes more is no record boundary, and there is
        // no id to check against.
        std::ofstream(cursor, std::ios::trunc) << ends[2] + 5 << "\n";
        const journal_pg::RotateResult r = Rotate(true);
        // A cursor that can't be used is a warning, not a failure: all five records count as
        // waiting, so there is nothing to archive.
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_TRUE(r.archive.empty());
        EXPECT_EQ(r.waiting, 5u);
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_NE(r.warnings[0].find("no record counts as sent"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(archive));
        EXPECT_EQ(ReadWhole(journal), journalBefore);
    }
    {
        SCOPED_TRACE("an archive of that name is there");
        std::ofstream(archive) << "kept\n";
        const journal_pg::RotateResult r = Rotate(false);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.why.find(archive), std::string::npos) << r.why;
        EXPECT_NE(r.why.find("nothing was archived"), std::string::npos) << r.why;
        // The existing archive is neither overwritten nor appended to.
        EXPECT_EQ(ReadWhole(archive), "kept\n");
        EXPECT_EQ(ReadWhole(journal), journalBefore);
        // Removed because later cases check that no archive exists.
        std::filesystem::remove(archive);
    }
    {
        SCOPED_TRACE("a journal others may read");
        ASSERT_EQ(::chmod(journal.c_str(), 0644), 0);
        const journal_pg::RotateResult r = Rotate(false);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.why.find("may be read or written by others"), std::string::npos) << r.why;
        EXPECT_FALSE(std::filesystem::exists(archive));
        EXPECT_EQ(ReadWhole(journal), journalBefore);
        // Restored so that the lock cases below can't fail on the permissions instead.
        ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    }
    {
        SCOPED_TRACE("the journal's lock is held (a record being written)");
        base::FileLock held;
        std::string why;
        ASSERT_TRUE(held.TryLock(journal, &why)) << why;
        const journal_pg::RotateResult r = Rotate(false);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.why, "");
        EXPECT_FALSE(std::filesystem::exists(archive));
        EXPECT_EQ(ReadWhole(journal), journalBefore);
    }
    {
        SCOPED_TRACE("the sender's lock is held (a send under way)");
        base::FileLock held;
        std::string why;
        // The sender's lock is taken on the cursor's path, and it stops the rotation even when no
        // database is named.
        ASSERT_TRUE(held.TryLock(cursor, &why)) << why;
        const journal_pg::RotateResult r = Rotate(false);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.why.find("being sent"), std::string::npos) << r.why;
        EXPECT_EQ(ReadWhole(journal), journalBefore);
    }
}

// Rotated while the server is down and records wait, more records after: the
// next send stores exactly what waited and what came since, once each.
TEST_F(PlantDatabase, RotatingWhileRecordsWaitLosesNoneOfThem) {
    const auto sent = AppendRecords(1, 6);
    ASSERT_EQ(Send().outcome, SyncOutcome::Done);
    cluster->Stop();
    const auto waited = AppendRecords(7, 2);
    base::SteadyClock steady;
    const journal_pg::RotateResult r =
        journal_pg::Rotate(journalPath, true, std::chrono::system_clock::now(), steady);
    // The rotation succeeds with the server stopped: the cursor left by the send tells that six
    // records are held.
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.archived, 6u);
    EXPECT_EQ(r.waiting, 2u);
    const auto fresh = AppendRecords(9, 12);

    std::string why;
    ASSERT_TRUE(cluster->Start(&why)) << why;
    const journal_pg::SyncResult up = Send();
    ASSERT_EQ(up.outcome, SyncOutcome::Done) << up.why;
    // 14 is the 2 records that waited plus the 12 added after the rotation. None being there
    // already shows the reset cursor didn't send the first six again.
    EXPECT_EQ(up.stored, 14u);
    EXPECT_EQ(up.alreadyThere, 0u);
    EXPECT_TRUE(up.warnings.empty());
    auto all = sent;
    all.insert(all.end(), waited.begin(), waited.end());
    all.insert(all.end(), fresh.begin(), fresh.end());
    // Holds in append order because the first six were received earlier and times rise from record
    // 7 to 20.
    EXPECT_EQ(Rows(), RowsOf(all));
    std::vector<std::string> archived;
    for (const auto& record : journal::Read(r.archive).records) archived.push_back(record.id);
    EXPECT_EQ(archived, IdsOf(1, 6));
}

}  // namespace
