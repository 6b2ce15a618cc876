// The built kvz in a process of its own, killed with SIGKILL in the middle of an
// on-line program: the simulated target keeps the pages programmed so far, and
// `kvz sim check` shows the damage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/programmer_info.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/srecord_file.h"
#include "support/succeeded.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kFirstPage = 0xC0;
constexpr uint32_t kPages = 48;  // 70 ms apiece: some 3.4 s of programming

uint8_t ByteOf(uint32_t address) {
    return static_cast<uint8_t>(address * 13 + (address >> 8));
}

// S2 records of 32 bytes over `kPages` pages from `kFirstPage`.
std::string WriteMot(const std::string& path) {
    return testing_support::SRecordFile()
        .Range(kFirstPage * 256, (kFirstPage + kPages) * 256, ByteOf, 32)
        .Write(path);
}

TEST(KvzKilled, AProgramKilledMidRunLeavesThePagesWrittenSoFar) {
    testing_support::TempFolder temp;
    const std::string stationFolder = temp.path() + "station/";
    const std::string data = temp.path() + "data";
    ASSERT_TRUE(fs::create_directory(data));
    fs::permissions(data, fs::perms::owner_all);
    std::ofstream(data + "/Orva Family Brisko.kvz");  // as the first start leaves it
    sim::Station station(stationFolder);
    ASSERT_TRUE(testing_support::Succeeded(station.Create(1, "OV10A116SP", plink::kPower5V)));
    const std::string file = WriteMot(temp.path() + "app.mot");
    const std::string targetPath = station.PathOf(1, "target");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("BRISKO_DATA", data.c_str(), 1);
        ::unsetenv("BRISKO_SIM");
        std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
        std::FILE* quieter = std::freopen("/dev/null", "w", stdout);
        (void)quiet, (void)quieter;
        const std::vector<std::string> args = {KVZ_BINARY, "--sim",     stationFolder,
                                               "program",  file,        "--programmer",
                                               "1",        "--product", "OV10A116SP"};
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(KVZ_BINARY, argv.data());
        ::_exit(127);
    }
    // Killed once the target holds its first pages: within 20 s, or never.
    bool ended = false;
    int status = 0;
    std::string flash;
    for (int i = 0; i < 4000; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        flash = sim::ReadWholeFile(targetPath).value_or("");
        if (flash.size() >= (kFirstPage + 3) * 256) break;
        std::this_thread::sleep_for(5ms);
    }
    if (!ended) {
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "kvz ended by itself before it was killed, status "
                                     << status << "; target of " << flash.size() << " bytes";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // What the target holds: the file's first pages, in full, and nothing else.
    ASSERT_TRUE(testing_support::Succeeded(sim::ReadWholeFile(targetPath), flash));
    ASSERT_EQ(flash.size() % 256, 0u);
    const size_t pagesOn = flash.size() / 256 - kFirstPage;
    ASSERT_GE(pagesOn, 3u);
    ASSERT_LT(pagesOn, kPages);
    for (uint32_t at = 0; at < flash.size(); ++at) {
        const uint8_t expected = at < kFirstPage * 256 ? 0xFF : ByteOf(at);
        ASSERT_EQ(static_cast<uint8_t>(flash[at]), expected) << "at " << at;
    }
    const auto check = testing_support::Kvz({}, "sim", {"check", stationFolder, file});
    EXPECT_EQ(check.exit, 1) << check.err;
    char says[160];
    std::snprintf(says, sizeof says, " at address %05zX; %zu of %u pages of the file are on it\n",
                  flash.size(), pagesOn, kPages);
    EXPECT_EQ(check.out, "programmer 1 (VB000001): the target differs from " + file + says);
}

}  // namespace
