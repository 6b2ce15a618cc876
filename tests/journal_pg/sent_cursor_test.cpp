// The sent cursor against a real server: a journal that is not the one the cursor
// was written for, or a cursor that does not sit right after the record it names,
// is sent from its start, and no record is lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "plant_database.h"

namespace {

using journal_pg::SyncOutcome;
using testing_support::PlantDatabase;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Moved away while the server is down, a new journal started and grown past the
// old cursor: every record of the new journal reaches the table.
TEST_F(PlantDatabase, AJournalMovedAwayIsSentFromItsStart) {
    const auto sent = AppendRecords(1, 6);
    ASSERT_EQ(Send().outcome, SyncOutcome::Done);
    cluster->Stop();
    std::filesystem::rename(journalPath, temp.path() + "moved away.jsonl");
    const auto fresh = AppendRecords(7, 14);
    ASSERT_GT(std::filesystem::file_size(journalPath), Cursor());

    std::string why;
    ASSERT_TRUE(cluster->Start(&why)) << why;
    const journal_pg::SyncResult up = Send();
    ASSERT_EQ(up.outcome, SyncOutcome::Done) << up.why;
    EXPECT_EQ(up.stored, 14u);
    EXPECT_EQ(up.waiting, 0u);
    auto all = sent;
    all.insert(all.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(Rows(), RowsOf(all));
    ASSERT_EQ(up.warnings.size(), 1u);
    EXPECT_NE(up.warnings[0].find("belongs to another journal"), std::string::npos)
        << up.warnings[0];
}

// Records 1-4 sent, 5-10 wait; the cursor is then damaged. Whatever it says, the
// records that wait arrive; a cursor of an earlier program that holds goes on.
TEST_F(PlantDatabase, ACursorThatDoesNotHoldLosesNothing) {
    struct Case {
        const char* what;
        // The cursor's new content, from the journal's offsets and the good cursor.
        std::string (*content)(const std::vector<std::uint64_t>& ends, const std::string& good,
                               const std::vector<journal::Record>& records);
        std::size_t stored, alreadyThere;
        const char* warning;  // "" when the cursor holds
    };
    const Case cases[] = {
        {"an offset alone, inside record 7",
         [](const auto& ends, const auto&, const auto&) {
             return std::to_string(ends[5] + 17) + "\n";
         },
         6, 4, "does not point right after a whole record"},
        {"an offset alone, right after record 4, as an earlier program wrote it",
         [](const auto& ends, const auto&, const auto&) { return std::to_string(ends[3]) + "\n"; },
         6, 0, ""},
        {"the named cursor moved inside record 7",
         [](const auto& ends, const auto& good, const auto&) {
             return "offset=" + std::to_string(ends[5] + 17) + good.substr(good.find('\n'));
         },
         6, 4, "does not point right after a whole record"},
        {"the named cursor moved past record 7, still naming record 4",
         [](const auto& ends, const auto& good, const auto&) {
             return "offset=" + std::to_string(ends[6]) + good.substr(good.find('\n'));
         },
         6, 4, "after the record it names"},
        {"the named cursor for another file",
         [](const auto&, const auto& good, const auto&) {
             const std::size_t at = good.find("inode=") + 6;
             return good.substr(0, at) + "1" + good.substr(at);
         },
         6, 4, "belongs to another journal"},
        {"the named cursor of another first record",
         [](const auto&, const auto& good, const auto& records) {
             std::string text = good;
             const std::size_t at = text.find(records[0].id);
             return text.replace(at, records[0].id.size(), records[1].id);
         },
         6, 4, "belongs to another journal"},
        {"past the journal's end",
         [](const auto&, const auto&, const auto&) { return std::string("999999\n"); }, 6, 4,
         "past the end"},
        {"no offset at all",
         [](const auto&, const auto&, const auto&) { return std::string("offset=\n"); }, 6, 4,
         "does not hold an offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        conninfo = cluster->NewDatabase(&why);
        ASSERT_FALSE(conninfo.empty()) << why;
        database = conninfo.substr(conninfo.rfind('=') + 1);
        std::filesystem::remove(journalPath);
        std::filesystem::remove(journal_pg::CursorPath(journalPath));
        auto records = AppendRecords(1, 4);
        ASSERT_EQ(Send().outcome, SyncOutcome::Done);
        const std::string good = ReadWhole(journal_pg::CursorPath(journalPath));
        const auto more = AppendRecords(5, 6);
        records.insert(records.end(), more.begin(), more.end());
        WriteWhole(journal_pg::CursorPath(journalPath),
                   c.content(journal::Read(journalPath).end_offsets, good, records));

        const journal_pg::SyncResult sent = Send();
        ASSERT_EQ(sent.outcome, SyncOutcome::Done) << sent.why;
        EXPECT_EQ(sent.stored, c.stored);
        EXPECT_EQ(sent.alreadyThere, c.alreadyThere);
        EXPECT_EQ(Rows(), RowsOf(records));
        EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
        if (*c.warning) {
            ASSERT_EQ(sent.warnings.size(), 1u);
            EXPECT_NE(sent.warnings[0].find(c.warning), std::string::npos) << sent.warnings[0];
        } else {
            EXPECT_TRUE(sent.warnings.empty());
        }
    }
}

}  // namespace
