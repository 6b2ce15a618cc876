// kvz journal, kvz stats and kvz report over a long journal, in a process of their own whose
// memory is bounded well below the journal's size: a reader that held the journal
// whole runs out of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "support/sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by this macro, Clang through __has_feature. That query
// stands in an #if of its own because a compiler without __has_feature could not parse it on the
// same line as the defined() test.
#define KVZ_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVZ_TEST_SANITIZED 1
#endif
#endif

namespace {

// Below the journal's size, and far below what it needs held whole (about twice its
// size); kvz itself reads it in a few megabytes.
constexpr rlim_t kMemoryBound = 24u << 20;
// 24 MiB are 25165824 bytes, so 80000 records need a little under 315 bytes each on average to
// pass the bound. Fewer or shorter records could fall below it, which the test checks before it
// runs kvz.
constexpr int kRecords = 80000;
constexpr auto kTimeBound = std::chrono::seconds(60);

// exit stays -1 when the fork fails or the time runs out, so a caller that expects 0 fails as
// well.
struct Ran {
    int exit = -1;
    std::string out, err;
};

// A file that can't be opened gives an empty string, not a failure.
std::string Whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The built kvz with `args` and `environment`, its data segment bounded by
// kMemoryBound; killed when it has not ended within kTimeBound.
Ran KvzBounded(std::vector<std::string> args, std::vector<std::string> environment,
               const std::string& folder, const std::string& binary = KVZ_BINARY) {
    // The program's name goes in before pointers are taken: argv points into these strings, and a
    // later insert could move them. args and environment are copies, so execve gets writable text
    // as its signature asks.
    args.insert(args.begin(), binary);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string out = folder + "out", err = folder + "err";
    Ran ran;
    // Everything that allocates is done before the fork; the child makes system calls alone until
    // execve replaces it.
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        return ran;
    }
    if (pid == 0) {
        const struct rlimit bound { kMemoryBound, kMemoryBound };
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The limit is set in the child, so the test process stays unbounded, and it lasts through
        // execve. Failures leave by _exit, which runs no exit handlers and doesn't flush output
        // buffers copied from the parent. 126 means the setup failed, 127 that kvz could not be
        // started.
        if (::setrlimit(RLIMIT_DATA, &bound) != 0 || o < 0 || e < 0 || ::dup2(o, 1) < 0 ||
            ::dup2(e, 2) < 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeBound;
    // With WNOHANG the call returns 0 while the child still runs, which lets the loop watch the
    // deadline between waits of 10 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // The second wait, after the kill, collects the child so that no zombie is left.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "kvz did not end within " << kTimeBound.count() << " s";
            return ran;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A death by signal is told as a shell tells it: SIGKILL, number 9, gives 137.
    ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = Whole(out);
    ran.err = Whole(err);
    return ran;
}

TEST(KvzJournalScale, ReadsALongJournalInBoundedMemory) {
#ifdef KVZ_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory exceeds the bound";
#endif
    testing_support::TempFolder temp;
    const std::string data = temp.path() + "data/";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    const std::string path = journal::JournalPath(data).string();
    {
        // Created beforehand with mode 0600; the stream below would create it with wider
        // permissions, depending on the umask. O_EXCL makes sure that no journal was there.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Eight programmers, three images; every seventh run of line 3 fails.
    int failedOn3 = 0;
    {
        std::ofstream file(path, std::ios::binary | std::ios::app);
        journal::Record r;
        r.time = "2026-12-16T06:00:00.000Z";
        r.station = "bench-3";
        r.user = "anna";
        r.program = "kvz";
        r.version = "1.0";
        r.product = "OV10A116SP";
        r.operation = "epv";
        r.result_text = "OK";
        for (int n = 0; n < kRecords; ++n) {
            char id[40];
            // n + 1 padded to 32 hex digits gives each record its own id of the usual length; the
            // first is 31 zeros and a 1.
            std::snprintf(id, sizeof id, "%032x", n + 1);
            r.id = id;
            r.duration_ms = 2000 + n % 1000;
            r.line = 1 + n % 8;
            r.serial = "VB00000" + std::to_string(r.line);
            r.image = journal::Image{"app" + std::to_string(n % 3) + ".mot",
                                     std::string(63, 'a') + std::to_string(n % 3), 4711, 3,
                                     "261215093007"};
            const bool fails = r.line == 3 && n % 7 == 0;
            failedOn3 += fails;
            r.result_code = fails ? 3 : 0;
            file << journal::ToJson(r) << "\n";
        }
        // Flushed inside the block, so a full disk is noticed here and not as a wrong count later.
        ASSERT_TRUE(file.flush().good());
    }
    ASSERT_GT(std::filesystem::file_size(path), kMemoryBound);
    const std::vector<std::string> environment = {
        "BRISKO_DATA=" + data, "HOME=" + temp.path() + "home", "PATH=/usr/bin:/bin", "LANG=C"};

    const Ran stats = KvzBounded({"stats"}, environment, temp.path());
    ASSERT_EQ(stats.exit, 0) << stats.err;
    EXPECT_NE(stats.out.find("Boards run (E.P.V lines and on-line programs): " +
                             std::to_string(kRecords) + "\n"),
              std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find("Below the others: No.03 VB000003"), std::string::npos) << stats.out;

    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"journal", "--failed", "--programmer", "3"};
        if (json) args.push_back("--json");
        const Ran listed = KvzBounded(args, environment, temp.path());
        ASSERT_EQ(listed.exit, 0) << listed.err;
        size_t lines = 0;
        for (const char c : listed.out) lines += c == '\n';
        // The plain listing has one line more than there are records; JSON has one line for each
        // record and nothing else.
        EXPECT_EQ(lines, static_cast<size_t>(failedOn3) + (json ? 0 : 1)) << listed.err;
    }

    // The report sums up while it reads; of the failed boards it keeps the latest.
    const std::string page = temp.path() + "report.html";
    const Ran report = KvzBounded({"report", "-o", page}, environment, temp.path());
    ASSERT_EQ(report.exit, 0) << report.err;
    EXPECT_EQ(report.out, "Report of " + std::to_string(kRecords) + " boards (" +
                              std::to_string(failedOn3) + " failed) written to " + page + "\n");
    const std::string html = Whole(page);
    EXPECT_NE(html.find("Below the others: bench-3 No.03: "), std::string::npos);
    // The total counts all failures though the list is cut at 500, so the limit must not leak into
    // the sum.
    EXPECT_NE(html.find(std::to_string(failedOn3) + " failed; the latest 500 are listed"),
              std::string::npos);
}

}  // namespace
