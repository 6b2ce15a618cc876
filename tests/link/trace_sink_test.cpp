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

// A trace collects ID codes: only a file or pipe of the user's that nobody else
// may write is taken. Whatever stands there is left as it was.
TEST_F(TraceSinkTest, AFileOthersMayWriteOrOwnIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* says;
    };
    const Case cases[] = {
        {"planted", 0666, ::geteuid(), "others may write in it (mode 0666)"},
        {"group", 0620, ::geteuid(), "others may write in it (mode 0620)"},
        {"theirs", 0600, 65534, "another user owns it"},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ + c.name;
        std::ofstream(path) << "before\n";
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.owner != ::geteuid() && ::chown(path.c_str(), c.owner, 65534) != 0) continue;
        plink::TraceSink sink(path, nullptr);
        std::string error;
        EXPECT_FALSE(sink.Ready(error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        sink.Line("secret");
        EXPECT_EQ(Text(path), "before\n") << c.name;
    }
    // A device others write, such as /dev/null, is not a trace of the user's.
    plink::TraceSink sink("/dev/null", nullptr);
    std::string error;
    EXPECT_FALSE(sink.Ready(error));
    EXPECT_NE(error.find("/dev/null"), std::string::npos) << error;

    // The user's own file, nobody else may write: appended to.
    const std::string own = dir_ + "own";
    std::ofstream(own) << "before\n";
    ASSERT_EQ(::chmod(own.c_str(), 0644), 0);
    plink::TraceSink ownSink(own, nullptr);
    EXPECT_TRUE(ownSink.Ready(error)) << error;
    ownSink.Line("line");
    EXPECT_EQ(Text(own), "before\nline\n");
}

TEST_F(TraceSinkTest, APipeWithAReaderIsTaken) {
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
