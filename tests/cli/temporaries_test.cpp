// The built kvz in a process of its own, ended by the signals `timeout` and Ctrl-C
// send in the middle of a conversion, and started again beside what such an end
// left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_lock.h"
#include "support/srecord_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kImage = "Orva Family Brisko.kvz";

class KvzTemporariesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A source of 24 MB: its image is some 20 MB, a conversion of a fraction of a
        // second in which the signal lands.
        std::string pattern = (fs::path(::testing::TempDir()) / "kvz_temporaries.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        testing_support::SRecordFile()
            .Range(
                0x100 * 256, (0x100 + 40000) * 256,
                [](uint32_t address) {
                    return static_cast<uint8_t>(address / 256 + address % 256);
                },
                32)
            .Write((root_ / "big.mot").string());
        testing_support::SRecordFile()
            .Add('2', 0x1000, {1, 2, 3, 4})
            .Write((root_ / "small.mot").string());
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void SetUp() override {
        data_ = root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(data_);
        ASSERT_TRUE(fs::create_directory(data_));
        fs::permissions(data_, fs::perms::owner_all);
        std::ofstream(data_ / kImage);  // as the first start leaves it: empty
    }

    pid_t Start(const std::vector<std::string>& args) const {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("BRISKO_DATA", data_.c_str(), 1);
            ::unsetenv("BRISKO_SIM");
            std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
            std::FILE* quieter = std::freopen("/dev/null", "w", stdout);
            (void)quiet, (void)quieter;
            std::vector<char*> argv = {const_cast<char*>(KVZ_BINARY)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(KVZ_BINARY, argv.data());
            ::_exit(127);
        }
        return child;
    }

    // Waits at most 20 s; a child that does not end is killed and reported.
    static int WaitFor(pid_t child) {
        int status = 0;
        for (int i = 0; i < 2000; ++i) {
            if (::waitpid(child, &status, WNOHANG) == child) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "kvz did not end within 20 s";
        return status;
    }

    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        // Built by appending: g++ 12 at -O2 warns falsely on operator+ of a moved string.
        std::string prefix = kImage;
        prefix += '.';
        std::string lock = prefix;
        lock += "lock";
        for (const auto& entry : fs::directory_iterator(data_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && name != lock) found.push_back(name);
        }
        return found;
    }

    static fs::path root_;
    fs::path data_;
};

fs::path KvzTemporariesTest::root_;

TEST_F(KvzTemporariesTest, AConversionEndedBySigtermOrSigintLeavesNoTemporary) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        // The conversion may end before the signal is sent: tried again, a few times.
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            fs::resize_file(data_ / kImage, 0);
            const pid_t child = Start({"image", (root_ / "big.mot").string()});
            ASSERT_GT(child, 0);
            // The temporary appears within 10 s.
            for (int i = 0; i < 10000 && Temporaries().empty(); ++i) {
                int status = 0;
                if (::waitpid(child, &status, WNOHANG) == child) break;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (Temporaries().empty()) {
                (void)WaitFor(child);
                continue;
            }
            ASSERT_EQ(::kill(child, signal), 0);
            const int status = WaitFor(child);
            if (!WIFSIGNALED(status)) continue;
            EXPECT_EQ(WTERMSIG(status), signal);
            // Ended in the middle: the image was not replaced, and nothing is left.
            EXPECT_EQ(fs::file_size(data_ / kImage), 0u);
            EXPECT_EQ(Temporaries(), std::vector<std::string>{});
            caught = true;
        }
        EXPECT_TRUE(caught) << "no conversion was reached by the signal in 5 tries";
    }
}

TEST_F(KvzTemporariesTest, AStaleTemporaryIsRemovedAtTheNextStartUnlessTheImageIsInUse) {
    std::string stale = kImage;
    stale += ".q7Kz0P";
    std::ofstream(data_ / stale) << "left by a kill -9";
    const std::vector<std::string> check = {"image", "--check", (root_ / "small.mot").string()};
    {
        // Another program converting or sending now: its temporary is its own.
        base::FileLock running;
        ASSERT_TRUE(running.TryLock((data_ / kImage).string(), nullptr));
        const int status = WaitFor(Start(check));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Temporaries(), std::vector<std::string>{stale});
    }
    const int status = WaitFor(Start(check));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

}  // namespace
