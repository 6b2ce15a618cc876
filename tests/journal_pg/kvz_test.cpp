// kvz and the plant's database, as a user runs it: the built kvz in a process of
// its own, its data folder and database named by the environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "journal_pg/sender.h"
#include "plant_database.h"

extern char** environ;

namespace {

using testing_support::PlantDatabase;

struct ProcessRun {
    int exit = -1;
    std::string out, err;
    std::chrono::milliseconds took{0};
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class KvzAndThePlantDatabase : public PlantDatabase {
protected:
    // kvz ARGS with the test's data folder, and `named` in BRISKO_JOURNAL_DB
    // unless empty.
    ProcessRun Kvz(std::vector<std::string> args, const std::string& named) {
        args.insert(args.begin(), KVZ_BINARY);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("BRISKO_", 0) != 0 && entry.rfind("PG", 0) != 0)
                environment.push_back(entry);
        }
        environment.push_back("BRISKO_DATA=" + temp.path());
        if (!named.empty())
            environment.push_back(std::string(journal_pg::kDatabaseVariable) + "=" + named);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string out = temp.path() + "out", err = temp.path() + "err";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const auto started = std::chrono::steady_clock::now();
        const int spawned =
            ::posix_spawn(&pid, KVZ_BINARY, &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        ProcessRun run;
        if (spawned != 0) {
            ADD_FAILURE() << "can not start " << KVZ_BINARY;
            return run;
        }
        int status = 0;
        const auto deadline = started + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "kvz did not end within 60 s";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadWhole(out);
        run.err = ReadWhole(err);
        return run;
    }
};

TEST_F(KvzAndThePlantDatabase, SyncSendsWhatWaitsAndSaysHowMany) {
    const auto records = AppendRecords(1, 3);
    const ProcessRun first = Kvz({"journal", "--sync"}, conninfo);
    EXPECT_EQ(first.exit, 0) << first.err;
    const std::string where = journal_pg::Describe(conninfo);
    EXPECT_EQ(first.out,
              "Sent 3 records to " + where + " (3 new, 0 stored already); 0 records wait\n");
    EXPECT_EQ(Rows(), RowsOf(records));

    // Nothing waits: the database is reached all the same, so a script knows it is there.
    const ProcessRun again = Kvz({"--json", "journal", "--sync"}, conninfo);
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(again.out, "{\"outcome\": \"done\", \"database\": \"" + where +
                             "\", \"stored\": 0, \"already_there\": 0, \"waiting\": 0, "
                             "\"set_aside\": 0, \"refused_kept\": 0, \"error\": \"\"}\n");
}

TEST_F(KvzAndThePlantDatabase, SyncFailsNamingWhyWithoutTheSecrets) {
    AppendRecords(1, 2);
    cluster->Stop();
    const ProcessRun down = Kvz({"journal", "--sync"}, conninfo);
    EXPECT_EQ(down.exit, 1);
    EXPECT_EQ(down.out, "");
    EXPECT_NE(down.err.find("kvz journal --sync: the plant's database (" +
                            journal_pg::Describe(conninfo) + ") was not reached: "),
              std::string::npos)
        << down.err;
    EXPECT_NE(down.err.find("sent 0 records, 2 records wait"), std::string::npos) << down.err;

    // The password in the settings file: refused, said where, never shown.
    std::string why;
    ASSERT_TRUE(cluster->Start(&why)) << why;
    std::ofstream(temp.path() + "Orva Family Brisko.ini")
        << "[Journal]\r\nDatabase=" << conninfo << " password=s3cret-word\r\n";
    const ProcessRun refused = Kvz({"journal", "--sync"}, "");
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("holds a password"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Database= in [Journal] of"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("s3cret"), std::string::npos) << refused.err;
    EXPECT_EQ(cluster->Query(database, "SELECT to_regclass('brisko_journal') IS NULL"), "t\n");

    // libpq quotes a bad percent escape of the password: not a piece of it shows.
    const std::string escaped = "postgresql://postgres:s3cr%ZZetH@localhost/" + database;
    const ProcessRun quoted = Kvz({"journal", "--sync"}, escaped);
    EXPECT_EQ(quoted.exit, 1);
    EXPECT_NE(quoted.err.find("percent-encoded"), std::string::npos) << quoted.err;
    for (const char* piece : {"s3c", "ZZe", "etH"})
        EXPECT_EQ(quoted.err.find(piece), std::string::npos) << quoted.err;

    // No database named at all.
    std::ofstream(temp.path() + "Orva Family Brisko.ini", std::ios::trunc) << "[Journal]\r\n";
    const ProcessRun none = Kvz({"journal", "--sync"}, "");
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("no database is named: set BRISKO_JOURNAL_DB"), std::string::npos)
        << none.err;
}

// The journal's records as the table should hold them, in the order of kAllRows
// (by `received`, then time and id) where all went in one transaction.
std::string JournalRows(const std::string& journalPath) {
    auto records = journal::Read(journalPath).records;
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    std::string rows;
    for (const auto& r : records) rows += testing_support::RowOf(r);
    return rows;
}

// Operations of kvz on a simulated station: each leaves its records in the journal
// and, through kvz's send after the operation, in the table; with the server down
// the operations succeed all the same, and the records go with the next send.
TEST_F(KvzAndThePlantDatabase, OperationsSendTheirRecordsAndNeverFailForTheDatabase) {
    const std::string station = temp.path() + "station";
    const std::string mot = std::string(KVZ_SOURCE_DIR) + "/examples/blinky.mot";
    ASSERT_EQ(Kvz({"sim", "create", station, "-n", "2", "--product", "OV10A116SP"}, conninfo).exit,
              0);
    const std::vector<std::string> load = {"--sim",      station,        "--yes", "load",
                                           mot,          "--programmer", "1",     "--product",
                                           "OV10A116SP", "--power",      "5"};
    const ProcessRun loaded = Kvz(load, conninfo);
    ASSERT_EQ(loaded.exit, 0) << loaded.err;
    EXPECT_EQ(loaded.err.find("plant's database"), std::string::npos) << loaded.err;
    const ProcessRun ran = Kvz({"--sim", station, "epv"}, conninfo);
    EXPECT_EQ(ran.exit, 1) << ran.err;  // programmer 2 holds no file
    const std::string sent = Rows();
    EXPECT_EQ(sent, JournalRows(journalPath));
    // The E.P.V line of programmer 1 in the view: the SHA-256 of the load before it.
    EXPECT_EQ(cluster->Query(database,
                             "SELECT operation, image_sha256 = (SELECT image_sha256 FROM "
                             "brisko_journal WHERE operation = 'load') FROM brisko_runs "
                             "WHERE line = 1 ORDER BY time"),
              "load|t\nepv|t\n");
    // Its store's modify time as the load sent it; programmer 2's store holds none.
    EXPECT_EQ(cluster->Query(database,
                             "SELECT line, operation, length(image_stamp) FROM brisko_runs "
                             "ORDER BY line, time"),
              "1|load|12\n1|epv|12\n2|epv|NULL\n");
    EXPECT_EQ(cluster->Query(database, "SELECT count(DISTINCT image_stamp) FROM brisko_journal"),
              "1\n");
    // The load and at least programmer 1's E.P.V.
    EXPECT_GE(std::count(sent.begin(), sent.end(), '\n'), 2) << sent;

    // The server gone: the operation succeeds, says that its record waits, and is
    // held up by the short connect time-out at most.
    cluster->Stop();
    const ProcessRun downLoad = Kvz(load, conninfo);
    EXPECT_EQ(downLoad.exit, 0) << downLoad.err;
    EXPECT_NE(downLoad.err.find("kvz: the plant's database (" + journal_pg::Describe(conninfo) +
                                ") was not reached: "),
              std::string::npos)
        << downLoad.err;
    EXPECT_NE(downLoad.err.find("1 record waits in the journal and will be sent later"),
              std::string::npos)
        << downLoad.err;
    EXPECT_LT(downLoad.took,
              loaded.took + std::chrono::seconds(journal_pg::kQuickConnectSeconds + 2));
    const ProcessRun downRun = Kvz({"--sim", station, "epv", "--programmers", "1"}, conninfo);
    EXPECT_EQ(downRun.exit, 0) << downRun.err;
    EXPECT_NE(downRun.err.find("2 records wait"), std::string::npos) << downRun.err;

    std::string why;
    ASSERT_TRUE(cluster->Start(&why)) << why;
    EXPECT_EQ(Rows(), sent);
    const ProcessRun synced = Kvz({"journal", "--sync"}, conninfo);
    EXPECT_EQ(synced.exit, 0) << synced.err;
    EXPECT_NE(synced.out.find("Sent 2 records"), std::string::npos) << synced.out;
    EXPECT_EQ(Rows(), JournalRows(journalPath));

    // The send after the operation, with a password libpq quotes back.
    const ProcessRun leaked = Kvz({"--sim", station, "epv", "--programmers", "1"},
                                  "postgresql://postgres:s3cr%ZZetH@localhost/" + database);
    EXPECT_EQ(leaked.exit, 0) << leaked.err;
    EXPECT_NE(leaked.err.find("is not used: the connection string can not be read"),
              std::string::npos)
        << leaked.err;
    for (const char* piece : {"s3c", "ZZe", "etH"})
        EXPECT_EQ(leaked.err.find(piece), std::string::npos) << leaked.err;
}

}  // namespace

namespace {

// The ids of the records of these journal files, sorted, one a line, as the
// table's query below gives them.
std::string IdsIn(const std::vector<std::string>& files) {
    std::vector<std::string> ids;
    for (const auto& file : files) {
        for (const auto& r : journal::Read(file).records) ids.push_back(r.id);
    }
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (const auto& id : ids) text += id + "\n";
    return text;
}

// Archiving while the plant's database is down, by moving the journal away or by
// kvz journal --rotate with a record waiting, then five E.P.V and a sync: every
// record reaches the table.
TEST_F(KvzAndThePlantDatabase, ArchivingWhileTheDatabaseIsDownLosesNoRecord) {
    const std::string station = temp.path() + "station";
    const std::string mot = std::string(KVZ_SOURCE_DIR) + "/examples/blinky.mot";
    ASSERT_EQ(Kvz({"sim", "create", station, "-n", "2", "--product", "OV10A116SP"}, conninfo).exit,
              0);
    const ProcessRun loaded = Kvz({"--sim", station, "--yes", "load", mot, "--programmer", "1",
                                   "--product", "OV10A116SP", "--power", "5"},
                                  conninfo);
    ASSERT_EQ(loaded.exit, 0) << loaded.err;
    const std::vector<std::string> epv = {"--sim", station, "epv", "--programmers", "1"};
    const std::string allIds = "SELECT id FROM brisko_journal ORDER BY id";
    std::vector<std::string> archives;
    for (const bool byHand : {true, false}) {
        SCOPED_TRACE(byHand ? "moved away by hand" : "kvz journal --rotate");
        for (int run = 0; run < 2; ++run) ASSERT_EQ(Kvz(epv, conninfo).exit, 0);
        std::vector<std::string> files = archives;
        files.push_back(journalPath);
        ASSERT_EQ(cluster->Query(database, allIds), IdsIn(files));

        cluster->Stop();
        if (byHand) {
            archives.push_back(temp.path() + "moved away.jsonl");
            std::filesystem::rename(journalPath, archives.back());
        } else {
            const ProcessRun waits = Kvz(epv, conninfo);
            EXPECT_NE(waits.err.find("1 record waits"), std::string::npos) << waits.err;
            const ProcessRun rotated = Kvz({"journal", "--rotate"}, conninfo);
            ASSERT_EQ(rotated.exit, 0) << rotated.err;
            EXPECT_EQ(rotated.out.rfind("Archived ", 0), 0u) << rotated.out;
            const std::size_t to = rotated.out.find(" to "), end = rotated.out.find("; ");
            ASSERT_NE(end, std::string::npos) << rotated.out;
            EXPECT_EQ(rotated.out.substr(end), "; 1 record stays in the journal\n");
            archives.push_back(rotated.out.substr(to + 4, end - to - 4));
            EXPECT_EQ(std::filesystem::path(archives.back()).parent_path(),
                      std::filesystem::path(journalPath).parent_path());
            EXPECT_EQ(journal::Read(journalPath).records.size(), 1u);
        }
        for (int run = 0; run < 5; ++run) EXPECT_EQ(Kvz(epv, conninfo).exit, 0);
        std::string why;
        ASSERT_TRUE(cluster->Start(&why)) << why;
        const ProcessRun synced = Kvz({"journal", "--sync"}, conninfo);
        EXPECT_EQ(synced.exit, 0) << synced.err;
        EXPECT_NE(synced.out.find("; 0 records wait"), std::string::npos) << synced.out;
        files = archives;
        files.push_back(journalPath);
        EXPECT_EQ(cluster->Query(database, allIds), IdsIn(files));
    }
}

// The figures of a report as they stand in the page: its totals, the named sockets,
// the tables and the charts' data; not its source, time or nonce.
std::string Figures(const std::string& page) {
    const size_t from = page.find("<p class=\"about\" id=\"totals\">");
    const size_t to = page.find("<script nonce=");
    if (from == std::string::npos || to == std::string::npos) return "no report: " + page;
    return page.substr(from, to - from);
}

TEST_F(KvzAndThePlantDatabase, ReportFromTheDatabaseShowsWhatTheJournalShows) {
    // Two stations (one with a quote in its name, which only a parameter carries
    // safely), four sockets, a job and two images, over two hours; durations below a
    // second, which both count exactly.
    journal::Record loaded = testing_support::MakeRecord(2, true);
    loaded.time = "2026-12-16T05:00:00.000Z";
    loaded.result_code = 0;
    loaded.job.reset();
    for (const char* station : {"line-'a", "line-b"}) {
        loaded.id = journal::NewRecordId();
        loaded.station = station;
        loaded.serial = "SN1";
        ASSERT_TRUE(journal::Append(journalPath, loaded));
    }
    for (int n = 0; n < 90; ++n) {
        journal::Record r = testing_support::MakeRecord(n, true);
        r.station = n % 2 ? "line-'a" : "line-b";
        r.line = n % 4 + 1;
        r.serial = "SN" + std::to_string(r.line);
        r.operation = n % 9 == 4 && r.line != 1 ? "load" : (n % 3 ? "epv" : "program");
        char time[32];
        std::snprintf(time, sizeof time, "2026-12-16T%02d:%02d:00.000Z", 6 + n / 45, n % 45);
        r.time = time;
        r.duration_ms = 100 + (n * 37) % 800;
        const bool fails = (r.line == 3 && n % 3 != 0) || n % 17 == 0;
        r.result_code = fails ? 0x13 + n % 2 : 0;
        r.result_text = fails ? "<b>verify</b> & \"" + std::to_string(r.result_code) + "\"" : "OK";
        if (r.job) r.job->name = "door";
        // Socket 1's E.P.V lines hold what its last load put into the store: their
        // SHA-256 is that load's, found by the journal's reader and the table's view.
        if (r.line == 1 && r.operation == "epv" && !r.job) {
            r.image = loaded.image;
            r.image->sha256.clear();
        }
        ASSERT_TRUE(journal::Append(journalPath, r));
    }
    ASSERT_EQ(Kvz({"journal", "--sync"}, conninfo).exit, 0);
    const std::vector<std::vector<std::string>> filters = {
        {},
        {"--station", "line-'a", "--since", "2026-12-16T06:30"},
        {"--programmer", "3", "--until", "2026-12-16T07:10"},
        {"--job", "door"},
        {"--product", "ov10a116sp", "--programmer", "SN2"}};
    std::string page;
    for (const auto& filter : filters) {
        std::vector<std::string> fromJournal = {"report", "-o", temp.path() + "journal.html"};
        fromJournal.insert(fromJournal.end(), filter.begin(), filter.end());
        std::vector<std::string> fromDatabase = fromJournal;
        fromDatabase[2] = temp.path() + "database.html";
        fromDatabase.push_back("--db");
        const ProcessRun journal = Kvz(fromJournal, "");
        const ProcessRun summed = Kvz(fromDatabase, conninfo);
        ASSERT_EQ(journal.exit, 0) << journal.err;
        ASSERT_EQ(summed.exit, 0) << summed.err;
        const std::string expected = Figures(ReadWhole(temp.path() + "journal.html"));
        EXPECT_NE(expected.find("<tr class=\"failed\">"), std::string::npos) << expected;
        EXPECT_EQ(Figures(ReadWhole(temp.path() + "database.html")), expected)
            << testing::PrintToString(filter);
        if (filter.empty()) page = ReadWhole(temp.path() + "database.html");
    }
    EXPECT_NE(page.find("&lt;b&gt;verify&lt;/b&gt; &amp; &quot;19&quot;"), std::string::npos)
        << Figures(page);
    EXPECT_NE(page.find("From the plant&#39;s database "), std::string::npos)
        << page.substr(0, 2000);

    // No database named, or none there: no report, and the file is not left behind.
    std::filesystem::remove(temp.path() + "database.html");
    const ProcessRun none = Kvz({"report", "--db", "-o", temp.path() + "database.html"}, "");
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("no database is named"), std::string::npos) << none.err;
    cluster->Stop();
    const ProcessRun down = Kvz({"report", "--db", "-o", temp.path() + "database.html"}, conninfo);
    EXPECT_EQ(down.exit, 1);
    EXPECT_NE(down.err.find("kvz report: the plant's database"), std::string::npos) << down.err;
    EXPECT_FALSE(std::filesystem::exists(temp.path() + "database.html"));
}

}  // namespace
