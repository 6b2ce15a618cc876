// The send after an operation ends within its time limit whatever the server
// does: hosts that never answer, a table another session holds locked, a backlog
// larger than the limit allows. What was not sent waits, the cursor at the last
// record committed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "journal_pg/sender.h"
#include "plant_database.h"

namespace {

using journal_pg::SyncOutcome;
using testing_support::MakeRecord;
using testing_support::PlantDatabase;

// The limit of the send after an operation, and what the test allows on top of
// it for starting and ending (the operator's bound is 5 s).
constexpr auto kBound = std::chrono::seconds(5);

class SendAfterAnOperation : public PlantDatabase {
protected:
    void SetUp() override {
        PlantDatabase::SetUp();
        settings = temp.path() + "Orva Family Brisko.ini";
        ::unsetenv(journal_pg::kDatabaseVariable);
    }
    void Name(const std::string& value) {
        std::ofstream(settings, std::ios::trunc) << "[Journal]\nDatabase=" << value << "\n";
    }
    // SendWaiting as kvz calls it after a command, timed.
    journal_pg::SendReport SendTimed(std::chrono::milliseconds* took) {
        const auto started = std::chrono::steady_clock::now();
        journal_pg::SendReport report =
            journal_pg::SendWaiting(journalPath, settings, "kvz", clock);
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        return report;
    }
    std::string settings;
};

// A socket that takes connections (the kernel completes them) and never says a word.
class SilentHost {
public:
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentHost() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(SendAfterAnOperation, SilentHostsEndItWithinTheLimit) {
    AppendRecords(1, 3);
    SilentHost silent;
    const std::string port = std::to_string(silent.port());
    // Three hosts in the string: libpq's connect time-out is per host.
    Name("host=127.0.0.1,127.0.0.1,127.0.0.1 port=" + port + "," + port + "," + port +
         " dbname=" + database);
    std::chrono::milliseconds took{0};
    const journal_pg::SendReport report = SendTimed(&took);
    EXPECT_LT(took, kBound);
    EXPECT_GE(took, journal_pg::kQuickSendLimit - std::chrono::milliseconds(100));
    EXPECT_TRUE(report.recordsWait);
    EXPECT_NE(report.note.find("kvz: the plant's database (host=127.0.0.1,127.0.0.1,127.0.0.1 "
                               "port=" +
                               port + "," + port + "," + port),
              std::string::npos)
        << report.note;
    EXPECT_NE(report.note.find("was not reached: no answer within 4.5 s; 3 records wait"),
              std::string::npos)
        << report.note;
    EXPECT_EQ(Cursor(), 0u);

    // The database itself behind the silent one: the records go.
    Name(conninfo + " host=127.0.0.1," + conninfo.substr(5, conninfo.find(' ') - 5) +
         " port=" + port + ",5432");
    const journal_pg::SendReport later = SendTimed(&took);
    EXPECT_EQ(later.note, "");
    EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
}

// Another session holds the table locked: the send gives up in time, nothing is
// committed, and everything goes once the lock is gone.
TEST_F(SendAfterAnOperation, ALockedTableEndsItWithinTheLimit) {
    const auto first = AppendRecords(1, 2);
    Name(conninfo);
    std::chrono::milliseconds took{0};
    ASSERT_EQ(SendTimed(&took).note, "");
    ASSERT_EQ(Rows(), RowsOf(first));
    const std::uint64_t sent = Cursor();

    const auto more = AppendRecords(3, 3);
    PGconn* holder = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE brisko_journal IN ACCESS EXCLUSIVE MODE");
    EXPECT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
    PQclear(locked);
    const journal_pg::SendReport report = SendTimed(&took);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_LT(took, kBound);
    EXPECT_TRUE(report.recordsWait);
    EXPECT_NE(report.note.find("the send took the 4.5 s it may"), std::string::npos) << report.note;
    EXPECT_NE(report.note.find("3 records wait in the journal and will be sent later"),
              std::string::npos)
        << report.note;
    EXPECT_EQ(Cursor(), sent);
    EXPECT_EQ(Rows(), RowsOf(first));

    ASSERT_EQ(SendTimed(&took).note, "");
    auto all = first;
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(cluster->Query(database, "SELECT count(*) FROM brisko_journal"), "5\n");
    EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
}

// A backlog too large for one limit: each send ends in time, the cursor always at
// the end of what the table holds, and the sends together carry it all.
TEST_F(SendAfterAnOperation, ABacklogGoesInTimedPartsWithTheCursorRight) {
    constexpr int kRecords = 100000;
    {
        const int fd = ::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string text;
        for (int n = 1; n <= kRecords; ++n) {
            journal::Record r = MakeRecord(n);
            char id[33];
            std::snprintf(id, sizeof id, "%032x", 0x200000 + n);
            r.id = id;
            text += journal::ToJson(r) + "\n";
        }
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    Name(conninfo);
    const auto ends = journal::Read(journalPath).end_offsets;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::chrono::milliseconds took{0};
        const journal_pg::SendReport report = SendTimed(&took);
        EXPECT_LT(took, kBound);
        const std::size_t rows =
            std::stoul(cluster->Query(database, "SELECT count(*) FROM brisko_journal"));
        EXPECT_EQ(Cursor(), rows ? ends[rows - 1] : 0u);
        if (!report.recordsWait) break;
        EXPECT_NE(report.note.find(std::to_string(kRecords - rows) + " records wait"),
                  std::string::npos)
            << report.note;
    }
    EXPECT_EQ(cluster->Query(database, "SELECT count(*) FROM brisko_journal"), "100000\n");
    EXPECT_EQ(Cursor(), std::filesystem::file_size(journalPath));
}

}  // namespace
