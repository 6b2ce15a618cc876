// The journal sent to a real PostgreSQL server: a throwaway cluster of this test
// process (support/pg_cluster.h), a fresh database per test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "journal_pg/sender.h"
#include "plant_database.h"
#include "support/pg_cluster.h"

namespace {

using journal_pg::SyncOutcome;
using testing_support::MakeRecord;
using testing_support::PgCluster;
using testing_support::PlantDatabase;

TEST_F(PlantDatabase, RecordsArriveWithEveryFieldAndTheCursorFollows) {
    const auto records = AppendRecords(1, 6);  // record 4 has no image
    const journal_pg::SyncResult sent = Send();
    ASSERT_EQ(sent.outcome, SyncOutcome::Done) << sent.why;
    EXPECT_EQ(sent.stored, 6u);
    EXPECT_EQ(sent.waiting, 0u);
    EXPECT_EQ(Rows(), RowsOf(records));
    EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
    EXPECT_EQ(
        cluster->Query(database, "SELECT count(*) FROM brisko_journal WHERE received IS NULL"),
        "0\n");

    // Only what was added since goes; the table made once is found again.
    const auto more = AppendRecords(7, 2);
    const journal_pg::SyncResult again = Send();
    ASSERT_EQ(again.outcome, SyncOutcome::Done) << again.why;
    EXPECT_EQ(again.stored, 2u);
    EXPECT_EQ(again.alreadyThere, 0u);
    EXPECT_EQ(cluster->Query(database, "SELECT count(*) FROM brisko_journal"), "8\n");
}

// A database made by an earlier program, without the stamp, is brought up to date
// by the next send; the view gives an E.P.V line the load's SHA-256 only where the
// stamps agree.
TEST_F(PlantDatabase, AnEarlierTableGetsTheStampAndTheViewMatchesOnIt) {
    ASSERT_EQ(cluster->Query(
                  database,
                  "CREATE TABLE brisko_journal (id text PRIMARY KEY, time timestamptz NOT NULL,"
                  " duration_ms bigint NOT NULL, station text NOT NULL, user_name text NOT NULL,"
                  " program text NOT NULL, version text NOT NULL, line integer NOT NULL,"
                  " port_path text NOT NULL, serial text NOT NULL, product text NOT NULL,"
                  " operation text NOT NULL, image_name text, image_sha256 text,"
                  " image_size bigint, image_pages integer, result_code integer NOT NULL,"
                  " result_text text NOT NULL, received timestamptz NOT NULL DEFAULT now());"
                  " CREATE VIEW brisko_runs AS SELECT * FROM brisko_journal;"),
              "");
    std::vector<journal::Record> records;
    for (int n = 1; n <= 4; ++n) {
        journal::Record r = MakeRecord(n * 6);  // loads: n * 6 is even
        r.station = "line-1";
        r.serial = "SN4001";
        r.image->name = "board.mot";
        r.image->size = 6984;
        r.image->pages = 3;
        r.image->stamp = "261215093007";
        if (n > 1) {
            r.operation = "epv";
            r.image->sha256.clear();
        }
        if (n == 3) r.image->stamp = "261215093008";  // the store holds another file
        if (n == 4) r.image->stamp.clear();           // not known: name, size and pages decide
        records.push_back(r);
        const base::Status appended = journal::Append(journalPath, r);
        ASSERT_TRUE(appended) << appended.error().Message();
    }
    const journal_pg::SyncResult sent = Send();
    ASSERT_EQ(sent.outcome, SyncOutcome::Done) << sent.why;
    EXPECT_EQ(Rows(),
              RowsOf(records).replace(RowsOf(records).rfind("6984|3||"), 8, "6984|3|NULL|"));
    EXPECT_EQ(cluster->Query(database,
                             "SELECT operation, image_stamp, image_sha256 FROM brisko_runs "
                             "ORDER BY time"),
              "load|261215093007|" + records[0].image->sha256 + "\nepv|261215093007|" +
                  records[0].image->sha256 + "\nepv|261215093008|NULL\nepv|NULL|" +
                  records[0].image->sha256 + "\n");
}

TEST_F(PlantDatabase, ADuplicateSendStoresOneRow) {
    const auto records = AppendRecords(1, 3);
    ASSERT_EQ(Send().outcome, SyncOutcome::Done);
    // A crash between the COMMIT and the cursor's write: everything goes again.
    const base::Status rewound = journal_pg::WriteCursor(journal_pg::CursorPath(journalPath), 0);
    ASSERT_TRUE(rewound) << rewound.error().Message();
    const journal_pg::SyncResult again = Send();
    ASSERT_EQ(again.outcome, SyncOutcome::Done) << again.why;
    EXPECT_EQ(again.stored, 0u);
    EXPECT_EQ(again.alreadyThere, 3u);
    EXPECT_EQ(Rows(), RowsOf(records));
    EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
}

TEST_F(PlantDatabase, WithTheServerDownRecordsWaitThenArriveOnceAndInOrder) {
    cluster->Stop();
    const auto first = AppendRecords(1, 3);
    const journal_pg::SyncResult down = Send();
    EXPECT_EQ(down.outcome, SyncOutcome::Unreachable);
    EXPECT_EQ(down.waiting, 3u);
    EXPECT_NE(down.why, "");
    EXPECT_EQ(Cursor(), 0u);

    std::string why;
    ASSERT_TRUE(cluster->Start(&why)) << why;
    const auto second = AppendRecords(4, 2);
    journal_pg::SyncOptions oneByOne;
    oneByOne.batchSize = 1;  // each row its own transaction: `received` shows the order
    const journal_pg::SyncResult up = Send(oneByOne);
    ASSERT_EQ(up.outcome, SyncOutcome::Done) << up.why;
    EXPECT_EQ(up.stored, 5u);
    auto all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(Rows(), RowsOf(all));
}

// The connection broken at each point of a send: nothing lost, nothing twice.
TEST_F(PlantDatabase, AConnectionBrokenMidSendLosesNothingAndDuplicatesNothing) {
    struct Case {
        const char* what;
        bool beforeCommit;  // else after the COMMIT of the batch
        std::size_t batch;
        bool stopServer;  // else the backend is terminated
        std::size_t committed;
    };
    const Case cases[] = {
        {"backend terminated before the second COMMIT", true, 1, false, 2},
        {"backend terminated between the batches", false, 0, false, 2},
        {"server stopped at once before the first COMMIT", true, 0, true, 0},
        {"server stopped at once between the batches", false, 1, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        ASSERT_TRUE(cluster->Start(&why)) << why;
        conninfo = cluster->NewDatabase(&why);
        database = conninfo.substr(conninfo.rfind('=') + 1);
        std::filesystem::remove(journalPath);
        std::filesystem::remove(journal_pg::CursorPath(journalPath));
        const auto records = AppendRecords(1, 5);

        journal_pg::SyncOptions options;
        options.batchSize = 2;
        auto cut = [&](std::size_t batch) {
            if (batch != c.batch) return;
            if (c.stopServer) {
                cluster->Stop(true);
            } else {
                TerminateSender();
            }
        };
        (c.beforeCommit ? options.beforeCommit : options.afterCommit) = cut;
        const journal_pg::SyncResult broken = Send(options);
        EXPECT_EQ(broken.outcome, SyncOutcome::Unreachable) << broken.why;
        EXPECT_EQ(broken.stored, c.committed);
        EXPECT_EQ(broken.waiting, 5 - c.committed);
        const auto ends = journal::Read(journalPath).end_offsets;
        EXPECT_EQ(Cursor(), c.committed ? ends[c.committed - 1] : 0u);

        ASSERT_TRUE(cluster->Start(&why)) << why;
        EXPECT_EQ(cluster->Query(database, "SELECT count(*) FROM brisko_journal"),
                  std::to_string(c.committed) + "\n");
        const journal_pg::SyncResult resumed = Send();
        ASSERT_EQ(resumed.outcome, SyncOutcome::Done) << resumed.why;
        EXPECT_EQ(resumed.stored, 5 - c.committed);
        EXPECT_EQ(resumed.alreadyThere, 0u);
        EXPECT_EQ(Rows(), RowsOf(records));
        EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
    }
}

TEST_F(PlantDatabase, ATornLineIsSkippedWithItsWarningAndTheRestArrives) {
    auto records = AppendRecords(1, 2);
    {
        std::ofstream out(journalPath, std::ios::app | std::ios::binary);
        out << "{\"id\": \"0000000000000000000000000000ffff\", \"time\": \"2026-12\n";
    }
    const auto after = AppendRecords(3, 2);
    records.insert(records.end(), after.begin(), after.end());
    const journal_pg::SyncResult sent = Send();
    ASSERT_EQ(sent.outcome, SyncOutcome::Done) << sent.why;
    EXPECT_EQ(sent.stored, 4u);
    EXPECT_EQ(sent.warnings.size(), 1u);
    EXPECT_EQ(Rows(), RowsOf(records));
}

// A password in the connection string is refused before any connection: the
// string below would reach the test's server (trust needs none), so a table
// made there would show a connection.
TEST_F(PlantDatabase, APasswordInTheConnectionStringIsRefusedAndNothingIsSent) {
    AppendRecords(1, 2);
    const std::string settings = temp.path() + "Orva Family Brisko.ini";
    for (const std::string& value :
         {conninfo + " password=s3cret-word", conninfo + " password='s3cret-word x'",
          "postgresql://postgres:s3cret-word@localhost/" + database,
          "postgresql://postgres:s3cret-word@[::1/" + database}) {
        SCOPED_TRACE(value);
        const base::Status refused = journal_pg::WhyRefused(value);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().what, "");
        EXPECT_EQ(refused.error().Message().find("s3cret"), std::string::npos)
            << refused.error().Message();
        std::ofstream(settings, std::ios::trunc) << "[Journal]\nDatabase=" << value << "\n";
        ::unsetenv(journal_pg::kDatabaseVariable);
        base::SteadyClock steady;
        const journal_pg::SendReport report =
            journal_pg::SendWaiting(journalPath, settings, "kvz", steady);
        EXPECT_NE(report.note, "");
        EXPECT_EQ(report.note.find("s3cret"), std::string::npos) << report.note;
        EXPECT_EQ(cluster->Query(database, "SELECT to_regclass('brisko_journal') IS NULL"), "t\n");
        EXPECT_EQ(journal_pg::Describe(value).find("s3cret"), std::string::npos);
    }
    EXPECT_TRUE(journal_pg::WhyRefused(conninfo).ok());
    EXPECT_EQ(Cursor(), 0u);
}

// libpq quotes what it can not read, and reads a broken URI otherwise than meant
// (a password holding '/' becomes a port, one holding '@' a host): none of it may
// show in a message.
TEST_F(PlantDatabase, NoMessageHoldsAPieceOfThePassword) {
    AppendRecords(1, 2);
    const std::string settings = temp.path() + "Orva Family Brisko.ini";
    const std::string host = conninfo.substr(0, conninfo.find(' '));  // host=/tmp/...
    const std::vector<std::string> strings = {
        "postgresql://postgres:s3cr%ZZetH@localhost/" + database,
        "postgresql://postgres@localhost/" + database + "?password=s3cr%ZZetH",
        "postgresql://postgres:s3cr/etH@localhost/" + database,
        "postgresql://postgres:s3cr@etH@localhost/" + database,
        host + " password = 's3cr\\'etH",
        host + " PASSWORD=s3cr%ZZetH port=s3cr",
    };
    for (const std::string& value : strings) {
        SCOPED_TRACE(value);
        std::vector<std::string> said;
        if (const base::Status refused = journal_pg::WhyRefused(value); !refused)
            said.push_back(refused.error().Message());
        said.push_back(journal_pg::Describe(value));
        const journal_pg::SyncResult sent = journal_pg::Sync(journalPath, value, clock);
        EXPECT_NE(sent.outcome, SyncOutcome::Done);
        said.push_back(sent.why);
        said.push_back(sent.database);
        std::ofstream(settings, std::ios::trunc) << "[Journal]\nDatabase=" << value << "\n";
        ::unsetenv(journal_pg::kDatabaseVariable);
        said.push_back(journal_pg::SendWaiting(journalPath, settings, "kvz", clock).note);
        for (const std::string& text : said) {
            for (const char* piece : {"s3c", "3cr", "etH", "ZZe", "%ZZ", "'et"})
                EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in: " << text;
        }
        EXPECT_NE(sent.why, "");
    }
    EXPECT_EQ(Cursor(), 0u);
    // libpq's words stay readable where they hold no password.
    EXPECT_EQ(journal_pg::Redacted("could not connect to server \"db.plant\"",
                                   "postgresql://kvz:s3cret@db.plant/journal"),
              "could not connect to server \"db.plant\"");
    EXPECT_EQ(journal_pg::Redacted("invalid percent-encoded token: \"s3cr%ZZetH\"",
                                   "postgresql://kvz:s3cr%ZZetH@db.plant/journal"),
              "invalid percent-encoded token: \"...\"");
}

// Journal lines as they stand, written at once (Append syncs each).
void WriteLines(const std::string& journal, const std::vector<std::string>& lines) {
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " not in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Records the reader takes but the table can not hold, and one the database
// itself refuses (a rule of the plant's own): each is set aside, kept beside the
// journal once, and the records after it arrive; the cursor passes them all.
TEST_F(PlantDatabase, ARecordTheTableRefusesIsSetAsideAndTheRestGoOn) {
    struct Case {
        const char* what;
        bool copy;
        std::size_t batchSize;
    };
    for (const Case c : {Case{"copied, one batch", true, 5000}, Case{"copied, by two", true, 2},
                         Case{"one by one", false, 3}}) {
        SCOPED_TRACE(c.what);
        std::string why;
        conninfo = cluster->NewDatabase(&why);
        database = conninfo.substr(conninfo.rfind('=') + 1);
        std::filesystem::remove(journalPath);
        std::filesystem::remove(journal_pg::CursorPath(journalPath));
        std::filesystem::remove(journal_pg::RefusedPath(journalPath));
        ASSERT_EQ(Send().outcome, SyncOutcome::Done);  // the table made
        ASSERT_EQ(cluster->Query(database,
                                 "ALTER TABLE brisko_journal ADD CONSTRAINT plant_rule "
                                 "CHECK (station <> 'line-5')"),
                  "");
        std::vector<journal::Record> good;
        auto add = [&](int n) {
            good.push_back(MakeRecord(n));
            WriteLines(journalPath, {journal::ToJson(good.back())});
        };
        add(1);
        const std::string pages =
            Replaced(journal::ToJson(MakeRecord(2)), "\"pages\":42", "\"pages\":4294967295");
        const std::string size = Replaced(journal::ToJson(MakeRecord(3)), "\"size\":5000000003",
                                          "\"size\":18446744073709551615");
        const std::string year =
            Replaced(journal::ToJson(MakeRecord(4)), "\"time\":\"2026-", "\"time\":\"0000-");
        WriteLines(journalPath, {pages, size, year});
        add(6);
        WriteLines(journalPath, {journal::ToJson(MakeRecord(5))});  // the plant's rule
        add(7);
        for (const std::string& line : {pages, size, year})
            ASSERT_TRUE(journal::FromJson(line)) << line;

        journal_pg::SyncOptions options;
        options.copy = c.copy;
        options.batchSize = c.batchSize;
        const journal_pg::SyncResult sent = Send(options);
        ASSERT_EQ(sent.outcome, SyncOutcome::Done) << sent.why;
        EXPECT_EQ(sent.stored, 3u);
        EXPECT_EQ(sent.waiting, 0u);
        EXPECT_EQ(Rows(), RowsOf(good));
        EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
        ASSERT_EQ(sent.setAside.size(), 4u);
        EXPECT_EQ(sent.refusedKept, 4u);
        const std::vector<std::pair<int, const char*>> expected = {
            {2, "4294967295"}, {3, "18446744073709551615"}, {4, "0000"}, {5, "plant_rule"}};
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(sent.setAside[k].id, MakeRecord(expected[k].first).id);
            EXPECT_NE(sent.setAside[k].why.find(expected[k].second), std::string::npos)
                << sent.setAside[k].why;
        }

        // Kept whole and private; sent again (a cursor lost), each stays once.
        const std::string refused = journal_pg::RefusedPath(journalPath).string();
        struct stat st {};
        ASSERT_EQ(::stat(refused.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto kept = [&] {
            std::ifstream in(refused);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        };
        const auto first = kept();
        ASSERT_EQ(first.size(), 4u);
        EXPECT_NE(first[0].find("\"record\":" + pages), std::string::npos) << first[0];
        EXPECT_NE(first[2].find("\"record\":" + year), std::string::npos) << first[2];
        ASSERT_TRUE(journal_pg::WriteCursor(journal_pg::CursorPath(journalPath), 0));
        const journal_pg::SyncResult again = Send(options);
        ASSERT_EQ(again.outcome, SyncOutcome::Done) << again.why;
        EXPECT_EQ(again.alreadyThere, 3u);
        EXPECT_EQ(again.refusedKept, 4u);
        EXPECT_EQ(kept(), first);
        EXPECT_EQ(Rows(), RowsOf(good));
    }
}

// A large backlog goes in few transactions and all of it arrives once, a rewound
// cursor storing nothing twice.
TEST_F(PlantDatabase, ALargeBacklogArrivesWholeAndQuickly) {
    constexpr int kRecords = 100000;
    std::vector<std::string> lines;
    for (int n = 1; n <= kRecords; ++n) {
        journal::Record r = MakeRecord(n, n % 4 != 0);
        char id[33];
        std::snprintf(id, sizeof id, "%032x", 0x100000 + n);
        r.id = id;
        lines.push_back(journal::ToJson(r));
    }
    WriteLines(journalPath, lines);
    const auto started = std::chrono::steady_clock::now();
    const journal_pg::SyncResult sent = Send();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(sent.outcome, SyncOutcome::Done) << sent.why;
    std::cout << kRecords << " records sent in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(sent.stored, static_cast<std::size_t>(kRecords));
    EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
    EXPECT_EQ(
        cluster->Query(database,
                       "SELECT count(*), count(DISTINCT id), "
                       "sum(duration_ms), count(image_name) FROM brisko_journal"),
        "100000|100000|" + std::to_string(100000LL * 1000 + 100000LL * 100001 / 2) + "|75000\n");
    ASSERT_TRUE(journal_pg::WriteCursor(journal_pg::CursorPath(journalPath), 0));
    const journal_pg::SyncResult again = Send();
    ASSERT_EQ(again.outcome, SyncOutcome::Done) << again.why;
    EXPECT_EQ(again.stored, 0u);
    EXPECT_EQ(again.alreadyThere, static_cast<std::size_t>(kRecords));
    EXPECT_EQ(cluster->Query(database, "SELECT count(*) FROM brisko_journal"), "100000\n");
}

TEST_F(PlantDatabase, TheEnvironmentWinsOverTheSettingsFile) {
    const auto records = AppendRecords(1, 1);
    const std::string settings = temp.path() + "Orva Family Brisko.ini";
    std::ofstream(settings) << "[Journal]\nDatabase=host=/nonexistent dbname=nothing\n";
    ::setenv(journal_pg::kDatabaseVariable, conninfo.c_str(), 1);
    const journal_pg::DatabaseChoice choice = journal_pg::ChooseDatabase(settings);
    EXPECT_EQ(choice.conninfo, conninfo);
    const journal_pg::SendReport report =
        journal_pg::SendWaiting(journalPath, settings, "kvz", clock);
    ::unsetenv(journal_pg::kDatabaseVariable);
    EXPECT_EQ(report.note, "");
    EXPECT_FALSE(report.recordsWait);
    EXPECT_EQ(Rows(), RowsOf(records));
    EXPECT_EQ(journal_pg::ChooseDatabase(settings).conninfo, "host=/nonexistent dbname=nothing");
}

// The console's sender: records go as the journal grows, wait while the server
// is down, and go once it is back, without another operation.
TEST_F(PlantDatabase, TheBackgroundSenderSendsAsTheJournalGrowsAndRetries) {
    const std::string settings = temp.path() + "Orva Family Brisko.ini";
    std::ofstream(settings) << "[Journal]\nDatabase=" << conninfo << "\n";
    ::unsetenv(journal_pg::kDatabaseVariable);
    std::mutex mutex;
    std::vector<std::string> notes;
    auto waitFor = [&](const std::string& count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string now;
        while ((now = cluster->Query(database, "SELECT count(*) FROM brisko_journal")) !=
                   count + "\n" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    };
    journal_pg::BackgroundSender sender(
        journalPath, settings, "KVZ_V_200",
        [&](const std::string& note) {
            std::lock_guard<std::mutex> lock(mutex);
            notes.push_back(note);
        },
        std::chrono::milliseconds(50), std::chrono::milliseconds(300));
    auto records = AppendRecords(1, 2);
    EXPECT_EQ(waitFor("2"), "2\n");

    cluster->Stop();
    const auto later = AppendRecords(3, 2);
    records.insert(records.end(), later.begin(), later.end());
    // Told once per change of what it says: the second record may come before or
    // after the first try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (bool told = false; !told;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            told = !notes.empty() && notes.back().find("2 records wait") != std::string::npos;
            if (std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(notes.empty());
        ASSERT_LE(notes.size(), 2u);  // not once per retry
        EXPECT_EQ(notes.back().rfind("KVZ_V_200: the plant's database (", 0), 0u) << notes.back();
        EXPECT_NE(notes.back().find("2 records wait"), std::string::npos) << notes.back();
    }
    std::string why;
    ASSERT_TRUE(cluster->Start(&why)) << why;
    EXPECT_EQ(waitFor("4"), "4\n");
    EXPECT_EQ(Rows(), RowsOf(records));
}

}  // namespace
