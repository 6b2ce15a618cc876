#pragma once
// A throwaway PostgreSQL cluster for the tests of the plant's database: initdb
// into a temporary folder, the server on a private unix socket in that folder
// only (no TCP), trust authentication on it, stopped and removed at the end. Run
// as root (CI), initdb refuses to work, so the server runs as the `postgres` user
// of Debian's package over a folder it owns; otherwise as the user running the
// test. The server is a child of the test process that dies with it
// (PR_SET_PDEATHSIG), so a crashed test leaves no server behind. Every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace testing_support {

class PgCluster {
public:
    // The cluster of this test process, started on first use; nullptr with `why`
    // when it could not be. `skip` is set when the server's binaries are missing,
    // the one reason a test may skip.
    static PgCluster* Shared(std::string* why, bool* skip);

    ~PgCluster();

    // Starts and stops the server over the same data folder. Stop(true): an
    // immediate stop, as a crash or a pulled cable leaves the clients.
    bool Start(std::string* why);
    void Stop(bool immediate = false);
    bool Running() const { return pid_ > 0; }

    // A new empty database; its connection string (no password, none needed).
    std::string NewDatabase(std::string* why);
    std::string Conninfo(const std::string& database) const;

    // Runs SQL on `database` and returns the rows, one line each, fields by '|';
    // on an error, "ERROR: " and the server's words.
    std::string Query(const std::string& database, const std::string& sql) const;

    std::chrono::milliseconds initTime{0}, startTime{0};  // measured, for the report

private:
    PgCluster() = default;
    bool Init(std::string* why);

    std::string bin_, folder_;
    uid_t uid_ = static_cast<uid_t>(-1);  // user the server runs as, -1: this one
    gid_t gid_ = static_cast<gid_t>(-1);
    pid_t pid_ = -1;
    int databases_ = 0;
};

}  // namespace testing_support
