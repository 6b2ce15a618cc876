// The report's read of the plant's database, bounded in time as a whole.
#include "journal_pg/report_query.h"

#include <libpq-fe.h>

#include <chrono>

#include "plant_database.h"

namespace {

using ReportQuery = testing_support::PlantDatabase;

// Another session holds the table locked: the read gives up within its limit,
// saying so, and reads everything once the lock is gone.
TEST_F(ReportQuery, ALockedTableEndsTheReadWithinItsLimit) {
    AppendRecords(1, 6);
    ASSERT_EQ(Send().outcome, journal_pg::SyncOutcome::Done);
    PGconn* holder = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE brisko_journal IN ACCESS EXCLUSIVE MODE");
    EXPECT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
    PQclear(locked);
    journal::ReportData waited;
    const auto started = std::chrono::steady_clock::now();
    const base::Status read = journal_pg::ReadReport(conninfo, {}, std::chrono::seconds(2), waited);
    const auto took = std::chrono::steady_clock::now() - started;
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().what.find("statement timeout"), std::string::npos) << read.error().what;
    EXPECT_LT(took, std::chrono::seconds(4));

    journal::ReportData data;
    const base::Status again = journal_pg::ReadReport(conninfo, {}, std::chrono::seconds(10), data);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(data.all.runs, 3);  // the E.P.V lines among the six
}

}  // namespace
