// A statement the server cancels (its statement or lock time-out while another
// session holds the table) is a failed send with the server's reason, not a
// database out of reach: nothing is committed, the cursor stays, and the records
// go with the next send once the table is free.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

TEST_F(PlantDatabase, AStatementTheServerCancelsIsAFailedSendAndTheCursorStays) {
    const auto first = AppendRecords(1, 2);
    ASSERT_EQ(Send().outcome, SyncOutcome::Done);
    const std::uint64_t sent = Cursor();
    AppendRecords(3, 3);

    PGconn* holder = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE brisko_journal IN ACCESS EXCLUSIVE MODE");
    EXPECT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
    PQclear(locked);
    const struct {
        const char* setting;
        const char* reason;
    } cases[] = {
        {"statement_timeout", "canceling statement due to statement timeout"},
        {"lock_timeout", "canceling statement due to lock timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The connection string's server options win over the sender's own.
        const std::string cancelling =
            conninfo + " options='-c " + std::string(c.setting) + "=300'";
        const journal_pg::SyncResult r = journal_pg::Sync(journalPath, cancelling, clock);
        EXPECT_EQ(r.outcome, SyncOutcome::Failed) << r.why;
        EXPECT_NE(r.why.find(c.reason), std::string::npos) << r.why;
        EXPECT_EQ(r.stored, 0u);
        EXPECT_EQ(r.waiting, 3u);
        EXPECT_EQ(Cursor(), sent);

        // kvz journal --sync says so, the database named in the settings file.
        std::ofstream(temp.path() + "Orva Family Brisko.ini", std::ios::trunc)
            << "[Journal]\nDatabase=" << cancelling << "\n";
        const std::string command = "env -u " + std::string(journal_pg::kDatabaseVariable) +
                                    " BRISKO_DATA=" + temp.path() +
                                    " timeout 60 " KVZ_BINARY " journal --sync >" + temp.path() +
                                    "out 2>" + temp.path() + "err";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = ReadWhole(temp.path() + "err");
        EXPECT_NE(
            err.find("kvz journal --sync: the journal was not sent to the plant's database (" +
                     journal_pg::Describe(cancelling) + "): "),
            std::string::npos)
            << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_NE(err.find("; sent 0 records, 3 records wait\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("not reached"), std::string::npos) << err;
        EXPECT_EQ(ReadWhole(temp.path() + "out"), "");
        EXPECT_EQ(Cursor(), sent);
    }
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(Rows(), RowsOf(first));

    const journal_pg::SyncResult later = Send();
    EXPECT_EQ(later.outcome, SyncOutcome::Done) << later.why;
    EXPECT_EQ(later.stored, 3u);
    EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
}

}  // namespace
