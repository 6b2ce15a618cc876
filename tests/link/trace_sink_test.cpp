#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/trace_transport.h"

namespace {

namespace fs = std::filesystem;

class TraceSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "trace_sink_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes two lines through a sink on `path`; the warnings it gave.
    std::vector<std::string> Trace(const std::string& path) {
        std::vector<std::string> warnings;
        plink::TraceSink sink(path, [&](const std::string& text) { warnings.push_back(text); });
        sink.Line("first");
        sink.Line("second");
        return warnings;
    }
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string dir_;
};

TEST_F(TraceSinkTest, ANewTraceIsTheOwnersAlone) {
    const std::string path = dir_ + "trace.txt";
    EXPECT_TRUE(Trace(path).empty());
    EXPECT_EQ(Text(path), "first\nsecond\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What may stand in the trace's place: the warning says why tracing is off, once,
// and nothing waits on a pipe that has no reader.
TEST_F(TraceSinkTest, ALinkAFolderOrAPipeWithoutReaderTurnsTracingOff) {
    const std::string victim = dir_ + "victim";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ + "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ + "folder");
    const std::pair<std::string, const char*> cases[] = {
        {dir_ + "link", "symbolic link"},
        {dir_ + "fifo", "pipe (FIFO) that nothing reads"},
        {dir_ + "folder", "Is a directory"},
    };
    for (const auto& [path, why] : cases) {
        const auto warnings = Trace(path);
        ASSERT_EQ(warnings.size(), 1u) << path;
        EXPECT_NE(warnings[0].find(why), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("Tracing is off"), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(Text(victim), "precious");
}

TEST_F(TraceSinkTest, APipeWithAReaderAndADeviceAreTaken) {
    EXPECT_TRUE(Trace("/dev/null").empty());
    const std::string fifo = dir_ + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(Trace(fifo).empty());
    char bytes[32] = {};
    EXPECT_EQ(::read(reader, bytes, sizeof bytes), 13);
    EXPECT_EQ(std::string(bytes), "first\nsecond\n");
    ::close(reader);
}

}  // namespace
