/*
 * Turns a number into a journal record, writes such records to a journal in a temporary folder,
 * sends them to a database and renders both sides as text, so that one string comparison checks
 * the whole table. SetUp has to succeed first, since it supplies the cluster, the connection
 * string and the journal path the helpers share. A test then usually appends records, sends them,
 * and compares Rows with the RowsOf text of what AppendRecords returned. The cursor is found from
 * the journal path, so it always belongs to the same journal.
 */
#pragma once
// What the tests of the plant's database share: records with every field set, the
// table read back, a fresh database of the test process's cluster per test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "support/pg_cluster.h"
#include "support/sim_fixture.h"

namespace testing_support {

// Every field different from every other record's, so that a column mixed up shows.
inline journal::Record MakeRecord(int n, bool withImage = true) {
    journal::Record r;
    char id[33];
    // 32 hex digits and the terminator fill the 33 bytes exactly; n = 1 gives 28 zeros and "a001".
    std::snprintf(id, sizeof id, "%032x", 0xa000 + n);
    r.id = id;
    char time[32];
    // n = 9 gives 06:09:03.107. For n from 0 to 59 the minute is n itself, so times rise with n,
    // as the query's order needs; from 60 on they wrap.
    std::snprintf(time, sizeof time, "2026-12-16T06:%02d:%02d.%03dZ", n % 60, (7 * n) % 60,
                  (123 * n) % 1000);
    r.time = time;
    r.duration_ms = 1000 + n;
    r.station = "line-" + std::to_string(n);
    r.user = "operator" + std::to_string(n);
    r.program = n % 2 ? "kvz" : "KVZ_V_200";
    r.version = "1." + std::to_string(n);
    r.line = n % 8 + 1;
    r.port_path = "1-2." + std::to_string(n);
    r.serial = "SN" + std::to_string(4000 + n);
    r.product = "OV10A116SP";
    r.operation = n % 2 ? "epv" : "load";
    if (withImage) {
        // The size exceeds 32 bits, so a narrowing on the way to the table shows. The digest is 63
        // letters and a digit, 64 characters in all. The stamp takes two forms: 12 digits (n = 4
        // ends in 14), or 24 characters when n divides by three.
        r.image = journal::Image{
            "board" + std::to_string(n) + ".mot", std::string(63, 'a') + std::to_string(n % 10),
            static_cast<std::uint64_t>(5000000000LL + n), static_cast<std::uint32_t>(40 + n),
            n % 3 ? "2612150930" + std::to_string(10 + n % 50) : "0xff" + std::string(22, '0')};
    }
    // n = 3 gives 0 and "OK"; n = 4 gives 68 and a text whose apostrophe has to survive the way
    // into SQL.
    r.result_code = n % 3 == 0 ? 0 : 0x40 + n;
    r.result_text = n % 3 == 0 ? "OK" : "Verify error, it's " + std::to_string(n);
    // The tab in the revision has to come back unchanged. For n = 35 this branch wins over the one
    // for sevens.
    if (n % 5 == 0) {  // a run from a job, its board named
        r.job = journal::JobRef{"Door unit " + std::to_string(n), "rev\t" + std::to_string(n % 3),
                                std::string(63, 'b') + std::to_string(n % 10)};
        r.board = "DU-" + std::to_string(100000 + n);
    } else if (n % 7 == 0) {  // a board named without a job
        r.board = "loose-" + std::to_string(n);
    }
    return r;
}

// A record as the table gives it back, fields in the order of the query below.
inline std::string RowOf(const journal::Record& r) {
    std::string row = r.id + '|' + r.time + '|' + std::to_string(r.duration_ms) + '|' + r.station +
                      '|' + r.user + '|' + r.program + '|' + r.version + '|' +
                      std::to_string(r.line) + '|' + r.port_path + '|' + r.serial + '|' +
                      r.product + '|' + r.operation + '|';
    // An absent image still fills its five columns, which keeps the row at 23 fields.
    row += r.image ? r.image->name + '|' + r.image->sha256 + '|' + std::to_string(r.image->size) +
                         '|' + std::to_string(r.image->pages) + '|' + r.image->stamp
                   : "NULL|NULL|NULL|NULL|NULL";
    row += '|' + std::to_string(r.result_code) + '|' + r.result_text + '|';
    row += r.job ? r.job->name + '|' + r.job->revision + '|' + r.job->sha256 : "NULL|NULL|NULL";
    return row + '|' + (r.board.empty() ? "NULL" : r.board) + '\n';
}

// Converting to UTC keeps the session's time zone out of the text, and MS prints three digits as
// MakeRecord does. Rows received together are ordered by time, then id.
inline constexpr const char* kAllRows =
    "SELECT id, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
    " duration_ms, station, user_name, program, version, line, port_path, serial, product,"
    " operation, image_name, image_sha256, image_size, image_pages, image_stamp, result_code,"
    " result_text, job_name, job_revision, job_sha256, board_id"
    " FROM brisko_journal ORDER BY received, time, id";

class PlantDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        bool skip = false;
        cluster = PgCluster::Shared(&why, &skip);
        // Tested before the pointer, so that a skip is not reported as a failure. Skip and ASSERT
        // leave only this function; a derived SetUp that calls it continues.
        if (skip) GTEST_SKIP() << why;
        ASSERT_TRUE(cluster) << why;
        ASSERT_TRUE(cluster->Start(&why)) << why;  // a test before may have stopped it
        conninfo = cluster->NewDatabase(&why);
        ASSERT_FALSE(conninfo.empty()) << why;
        // Takes what follows the last '=', so the database name has to be the last setting in the
        // string.
        database = conninfo.substr(conninfo.rfind('=') + 1);
        journalPath = temp.path() + "Orva Family Brisko Journal.jsonl";
        std::cout << "cluster: initdb " << cluster->initTime.count() << " ms, start "
                  << cluster->startTime.count() << " ms\n";
    }

    std::vector<journal::Record> AppendRecords(int from, int count) {
        std::vector<journal::Record> records;
        for (int n = from; n < from + count; ++n) {
            // Every fourth record has no image, so AppendRecords(1, 6) covers both forms.
            records.push_back(MakeRecord(n, n % 4 != 0));
            const base::Status appended = journal::Append(journalPath, records.back());
            EXPECT_TRUE(appended) << appended.error().Message();
        }
        return records;
    }

    std::string Rows() const { return cluster->Query(database, kAllRows); }
    static std::string RowsOf(const std::vector<journal::Record>& records) {
        std::string rows;
        for (const auto& r : records) rows += RowOf(r);
        return rows;
    }
    std::uint64_t Cursor() const {
        const auto offset = journal_pg::ReadCursor(journal_pg::CursorPath(journalPath));
        EXPECT_TRUE(offset) << offset.error().Message();
        // After a failed read the largest offset is returned, which no real journal end equals.
        return offset.value_or(~0ULL);
    }
    journal_pg::SyncResult Send(journal_pg::SyncOptions options = {}) {
        // Replaces whatever time-out the caller set.
        options.connectTimeoutSeconds = 3;
        return journal_pg::Sync(journalPath, conninfo, clock, options);
    }
    // Cuts the sender's connection from another one, as a network gone or a
    // server restarted would.
    void TerminateSender() const {
        // Exactly one sender must be connected: none or two would give another count and fail.
        EXPECT_EQ(
            cluster->Query(database,
                           "SELECT count(*) FROM (SELECT pg_terminate_backend(pid) FROM "
                           "pg_stat_activity WHERE application_name LIKE 'brisko journal%') t"),
            "1\n");
    }

    PgCluster* cluster = nullptr;
    std::string conninfo, database, journalPath;
    testing_support::TempFolder temp;
    base::SteadyClock clock;
};

}  // namespace testing_support
