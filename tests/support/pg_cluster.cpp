/*
 * Sets up a private PostgreSQL data folder for the test process and runs a server over it. Shared
 * finds the binaries, Init makes the folder and fills it from a template or with initdb, and Start
 * forks the server and pings it until it answers. Both programs are launched by Spawn, whose log
 * file Tail quotes in failure messages. pid_ links Start and Stop: above zero there is a child to
 * signal, and -1 means there is none. NewDatabase and Query reach the server through Conninfo, so
 * they need a successful Start first.
 */
#include "support/pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The newest server of Debian's package: /usr/lib/postgresql/<version>/bin.
std::string FindServerBinaries() {
    std::error_code ec;
    int best = -1;
    std::string found;
    // With `ec` given, a missing folder makes an empty loop instead of an exception; the empty
    // result then makes Shared ask for a skip.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string name = entry.path().filename().string();
        const fs::path bin = entry.path() / "bin";
        if (name.empty() || name.find_first_not_of("0123456789.") != std::string::npos) continue;
        if (!fs::exists(bin / "initdb") || !fs::exists(bin / "postgres")) continue;
        // Compared as numbers, so 15 beats 9, which as text would sort after it; "9.6" counts as
        // 9.
        const int version = std::atoi(name.c_str());
        if (version > best) {
            best = version;
            found = bin.string();
        }
    }
    return found;
}

// Starts `args` as `uid`/`gid` (unless -1), output to `log`; the child gets
// SIGQUIT (the server's immediate stop) when this thread ends.
pid_t Spawn(const std::vector<std::string>& args, uid_t uid, gid_t gid, const std::string& log) {
    // Built before the fork because allocating memory is not async-signal-safe in the child.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls from here on.
    if (gid != static_cast<gid_t>(-1) &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        ::_exit(126);
    // After the change of user, which would clear it.
    ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // If the parent died between fork and prctl, no death signal would come any more; a changed
    // parent pid reveals that.
    if (::getppid() != parent) ::_exit(126);
    // Appending keeps the earlier log when the server is started again. O_CLOEXEC closes this
    // descriptor at exec, while the copies dup2 puts on 1 and 2 stay open.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) ::dup2(in, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits for `pid` within `limit`; kills it after that. Its exit status, or -1.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal gives -1, just like one past its limit. Spawn's own 126 and 127
    // (exec failed) arrive as ordinary exit statuses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last 2000 bytes of the file, enough for a failure message: of 5000 bytes, those from offset
// 3000 on. Empty when the file can not be opened.
std::string Tail(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return {};
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Gives the tree at `path` to `uid`/`gid`, as initdb would have made it.
bool ChownTree(const fs::path& path, uid_t uid, gid_t gid) {
    // No other user was chosen, so the files already belong to the one who runs the server.
    if (uid == static_cast<uid_t>(-1)) return true;
    if (::lchown(path.c_str(), uid, gid) != 0) return false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (::lchown(it->path().c_str(), uid, gid) != 0) return false;
    }
    // An error also ends the loop, so `ec` tells a finished walk from a broken one.
    return !ec;
}

// The lock of the template between the test processes of a build, waited for
// within `limit`; -1 when it could not be taken.
int LockTemplate(const std::string& path, std::chrono::seconds limit) {
    // The lock lasts until the descriptor is closed, also by the death of its process. O_CLOEXEC
    // keeps initdb from inheriting it and holding the lock on.
    const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const auto deadline = Clock::now() + limit;
    // Polled, because a blocking flock has no time limit.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (Clock::now() > deadline) {
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fd;
}

// A function's static, destroyed at the normal end of the process: that runs ~PgCluster, which
// stops the server and removes its folder.
std::unique_ptr<PgCluster>& SharedSlot() {
    static std::unique_ptr<PgCluster> cluster;
    return cluster;
}

}  // namespace

PgCluster* PgCluster::Shared(std::string* why, bool* skip) {
    *skip = false;
    auto& slot = SharedSlot();
    if (slot) return slot.get();
    std::unique_ptr<PgCluster> cluster(new PgCluster());
    cluster->bin_ = FindServerBinaries();
    if (cluster->bin_.empty()) {
        *skip = true;
        *why =
            "the PostgreSQL server (initdb, postgres) is not installed in "
            "/usr/lib/postgresql/<version>/bin; scripts/install-deps installs it";
        return nullptr;
    }
    // On failure the local pointer's destructor stops and removes what was made. The slot stays
    // empty, so the next call tries from the beginning.
    if (!cluster->Init(why) || !cluster->Start(why)) return nullptr;
    slot = std::move(cluster);
    return slot.get();
}

bool PgCluster::Init(std::string* why) {
    char templ[] = "/tmp/brisko-pg-XXXXXX";  // short: a socket path has 107 bytes at most
    if (!::mkdtemp(templ)) {
        *why = "can not make a temporary folder";
        return false;
    }
    // Set before the steps that can fail, so that the destructor removes the folder after them
    // too.
    folder_ = templ;
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("postgres");
        if (!user) {
            *why = "running as root, but there is no postgres user to run the server as";
            return false;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        // mkdtemp gives the folder mode 0700 and root as owner; without this the server's user
        // could not enter it.
        if (::chown(folder_.c_str(), uid_, gid_) != 0) {
            *why = "can not give " + folder_ + " to the postgres user";
            return false;
        }
    }
    const auto started = Clock::now();
    // initdb takes seconds; its result, copied, a fraction of one. The first test
    // process of a build makes the template, the others copy it.
    const std::string model =
        std::string(KVZ_TEST_PG_TEMPLATE) + "-" + fs::path(bin_).parent_path().filename().string();
    // Held from the look for the template until its rename, so one process makes it while the
    // others wait. The 90 s are longer than the 60 s that initdb is allowed below.
    const int lock = LockTemplate(model, std::chrono::seconds(90));
    if (lock < 0) {
        *why = "can not take the lock of " + model + " within 90 s";
        return false;
    }
    std::error_code ec;
    bool ok = true;
    // initdb writes PG_VERSION into the data folder, so its presence marks a template that can be
    // copied.
    if (fs::exists(model + "/PG_VERSION", ec)) {
        // A copy made as root belongs to root, and the server refuses a data folder that is not
        // its user's own or is open to others: hence the new owner and mode 0700.
        fs::copy(model, folder_ + "/data", fs::copy_options::recursive, ec);
        ok = !ec && ChownTree(folder_ + "/data", uid_, gid_) &&
             ::chmod((folder_ + "/data").c_str(), 0700) == 0;
        if (!ok) *why = "can not copy the cluster's template " + model;
    } else {
        const int status =
            WaitFor(Spawn({bin_ + "/initdb", "-D", folder_ + "/data", "-U", "postgres", "-A",
                           "trust", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                          uid_, gid_, folder_ + "/initdb.log"),
                    std::chrono::seconds(60));
        if (status != 0) {
            *why =
                "initdb failed (" + std::to_string(status) + "): " + Tail(folder_ + "/initdb.log");
            ok = false;
        } else {
            // Made whole beside it, then renamed: a process killed half-way leaves
            // nothing that looks like a template.
            const std::string making = model + ".making";
            // What a killed process left here would make the copy fail on files that exist
            // already.
            fs::remove_all(making, ec);
            fs::copy(folder_ + "/data", making, fs::copy_options::recursive, ec);
            // A failure from here on leaves `ok` true: this process has its own data folder and
            // can do without the template.
            if (!ec) fs::rename(making, model, ec);
            if (ec) fs::remove_all(making, ec);  // the next process makes it again
        }
    }
    ::close(lock);
    // Includes the wait for the lock, so a process that queued behind initdb reports a long time
    // even though it only copied.
    initTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return ok;
}

bool PgCluster::Start(std::string* why) {
    if (pid_ > 0) return true;
    const auto started = Clock::now();
    // fsync and full_page_writes protect against a crash of the machine, not of the server
    // process, so the data still recovers after Stop(true).
    pid_ =
        Spawn({bin_ + "/postgres", "-D", folder_ + "/data", "-k", folder_, "-c",
               "listen_addresses=", "-c", "unix_socket_permissions=0700", "-c", "fsync=off", "-c",
               "full_page_writes=off", "-c", "max_connections=20", "-c", "shared_buffers=16MB"},
              uid_, gid_, folder_ + "/server.log");
    if (pid_ < 0) {
        *why = "can not start the server";
        return false;
    }
    const std::string ping = Conninfo("postgres") + " connect_timeout=2";
    const auto deadline = started + std::chrono::seconds(30);
    while (PQping(ping.c_str()) != PQPING_OK) {
        int status = 0;
        // waitpid has reaped the child here and its number may be used again, so pid_ is cleared
        // before Stop could signal a stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "the server ended at its start: " + Tail(folder_ + "/server.log");
            return false;
        }
        if (Clock::now() > deadline) {
            // Stopped before the log is read, so the message can include the server's last lines.
            Stop(true);
            *why = "the server did not answer within 30 s: " + Tail(folder_ + "/server.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    startTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return true;
}

// Returns once the child has been reaped, so Start may follow on the same folder. Without a
// running child it does nothing.
void PgCluster::Stop(bool immediate) {
    if (pid_ <= 0) return;
    // SIGINT: fast shutdown (clients cut, a clean end); SIGQUIT: immediate.
    ::kill(pid_, immediate ? SIGQUIT : SIGINT);
    if (WaitFor(pid_, std::chrono::seconds(30)) < 0) {
        // Killed by WaitFor; its children follow the postmaster's death.
    }
    pid_ = -1;
}

PgCluster::~PgCluster() {
    Stop(true);
    std::error_code ec;
    // The folder goes after the server, which would otherwise still be writing into it.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string PgCluster::Conninfo(const std::string& database) const {
    // A host that begins with '/' is a socket folder to libpq; the port then merely picks the
    // socket's file name in it, .s.PGSQL.5432.
    return "host=" + folder_ + " port=5432 user=postgres dbname=" + database;
}

std::string PgCluster::NewDatabase(std::string* why) {
    // The counter also moves on after a failure, so a name is not tried twice: journal_1,
    // journal_2 and so on.
    const std::string name = "journal_" + std::to_string(++databases_);
    const std::string answer = Query("postgres", "CREATE DATABASE " + name);
    if (answer.rfind("ERROR: ", 0) == 0) {
        *why = answer;
        return {};
    }
    return Conninfo(name);
}

std::string PgCluster::Query(const std::string& database, const std::string& sql) const {
    const std::string conninfo = Conninfo(database) + " connect_timeout=5";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string text;
    // PQconnectdb returns an object for a failed connection too: it holds the message and still
    // needs PQfinish.
    if (PQstatus(conn) != CONNECTION_OK) {
        text = std::string("ERROR: ") + PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        // Rows (1, NULL) and (2, x) become "1|NULL\n2|x\n". A command without rows leaves the text
        // empty, which NewDatabase takes as success.
        if (status == PGRES_TUPLES_OK) {
            for (int row = 0; row < PQntuples(result); ++row) {
                for (int column = 0; column < PQnfields(result); ++column) {
                    if (column) text += '|';
                    text +=
                        PQgetisnull(result, row, column) ? "NULL" : PQgetvalue(result, row, column);
                }
                text += '\n';
            }
        } else if (status != PGRES_COMMAND_OK) {
            text = std::string("ERROR: ") + PQerrorMessage(conn);
        }
        PQclear(result);
    }
    PQfinish(conn);
    return text;
}

}  // namespace testing_support
