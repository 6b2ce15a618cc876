/*
 * Checks that replacing, reading and piecewise writing of files touch just a regular file at the
 * path given, and that a failure leaves what was there. The tests set up links, pipes, sockets,
 * folders or broken sources in a temporary folder, make the call, then compare the reason, the old
 * content and the mode. Others() lists what else is in the folder, which is how a left-over
 * temporary is noticed. Two tests send INI writes through the same conditions, as settings must
 * follow these rules too.
 */
#include "base/safe_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "support/odd_paths.h"

namespace {

namespace fs = std::filesystem;

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs a writable buffer, because it puts the unique name over the X's in place.
        std::string pattern = (fs::path(::testing::TempDir()) / "safe_file_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string PathOf(const char* name) const { return (dir_ / name).string(); }
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode, leaving the permission and special bits to
        // compare with values such as 0600.
        return st.st_mode & 07777;
    }
    // Everything in the folder but the names given.
    std::vector<std::string> Others(std::initializer_list<const char*> known) const {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
        }
        return others;
    }

    fs::path dir_;
};

TEST_F(SafeFileTest, ReplacesWithTheModeAskedAndLeavesNoTemporary) {
    const std::string path = PathOf("01.store");
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0644);
    std::string why;
    ASSERT_TRUE(base::ReplaceFileContent(path, "new", base::ReplaceOptions{}, &why)) << why;
    EXPECT_EQ(Text(path), "new");
    // The file was 0644 before: default options set 0600 and do not keep the old mode.
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_TRUE(Others({"01.store"}).empty());
}

TEST_F(SafeFileTest, PlantedLinksNeverRedirectTheWrite) {
    const std::string victim = PathOf("victim");
    std::ofstream(victim) << "precious";
    // A link in the file's place, and links at the fixed temporary names an
    // older writer used: none may be written through.
    const std::string path = PathOf("01.store");
    for (const char* name : {"01.store.tmp", ".01.store.tmp", "01.store.new"}) {
        ASSERT_EQ(::symlink(victim.c_str(), PathOf(name).c_str()), 0);
    }
    std::string why;
    // Success is expected here, since the links lie beside the target and not in its place. A
    // writer that opened one of those names would have changed the victim.
    EXPECT_TRUE(base::ReplaceFileContent(path, "data", base::ReplaceOptions{}, &why)) << why;
    EXPECT_EQ(Text(path), "data");
    EXPECT_EQ(Text(victim), "precious");

    // Now the link is at the target path itself. That is refused rather than replaced, so the link
    // must still be there at the end.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_FALSE(base::ReplaceFileContent(path, "data", base::ReplaceOptions{}, &why));
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    EXPECT_EQ(Text(victim), "precious");
    EXPECT_TRUE(base::IsSymbolicLink(path));
}

TEST_F(SafeFileTest, OnlyARegularFileIsOpenedForReading) {
    const std::string regular = PathOf("file.mot");
    std::ofstream(regular) << "S0";
    const std::string fifo = PathOf("fifo.mot");
    // Nobody opens this pipe for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = PathOf("folder.mot");
    fs::create_directory(folder);
    const std::string socketPath = PathOf("socket.mot");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket path must fit the fixed sun_path array with room for a NUL. The address is zeroed
    // above, so the bytes after the copied path terminate it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // bind creates the socket's entry in the folder; without it the later open would fail for a
    // missing file instead.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        const char* reason;  // nullptr: opened
    } cases[] = {
        {regular, nullptr},
        {fifo, "pipe"},
        {folder, "folder"},
        {"/dev/null", "device"},
        {PathOf("missing.mot"), "No such file"},
    };
    for (const Case& c : cases) {
        std::string why;
        std::FILE* file = base::OpenRegularFile(c.path, &why);  // a FIFO must not block here
        if (!c.reason) {
            ASSERT_NE(file, nullptr) << c.path << ": " << why;
            char bytes[4] = {};
            // Four bytes are asked for and two come back, the whole of "S0", so the stream really
            // reads the file.
            EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 2u);
            std::fclose(file);
            continue;
        }
        EXPECT_EQ(file, nullptr) << c.path;
        if (file) std::fclose(file);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.path << ": " << why;
    }
    // A socket is not opened either (open itself refuses it).
    std::string why;
    // The socket stays out of the table because its reason is checked just for being present, not
    // for its wording.
    EXPECT_EQ(base::OpenRegularFile(socketPath, &why), nullptr);
    EXPECT_FALSE(why.empty());
    ::close(sock);
}

TEST_F(SafeFileTest, SettingsAreNotMergedIntoTheFileALinkPointsAt) {
    const std::string victim = PathOf("victim");
    std::ofstream(victim) << "[Other]\nkey=1\n";
    const std::string settings = PathOf("Settings.ini");
    ASSERT_EQ(::symlink(victim.c_str(), settings.c_str()), 0);
    // The settings path leads to a readable, well-formed INI file, so the refusal can come from
    // nothing but the link.
    EXPECT_FALSE(base::CanOpenForReadWrite(settings));
    EXPECT_FALSE(
        base::WriteProfileString(settings, "Programmer information", "ID code", "00112233445566"));
    EXPECT_EQ(Text(victim), "[Other]\nkey=1\n");
    EXPECT_TRUE(base::IsSymbolicLink(settings));

    // A dangling link does not create the file it names.
    const std::string dangling = PathOf("Dangling.ini");
    ASSERT_EQ(::symlink(PathOf("created").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(base::WriteProfileString(dangling, "Log information", "Auto save log", "1"));
    EXPECT_FALSE(fs::exists(PathOf("created")));
}

TEST_F(SafeFileTest, NewSettingsAreTheOwnersAloneAndAnOldModeIsKept) {
    const std::string fresh = PathOf("Fresh.ini");
    ASSERT_TRUE(
        base::WriteProfileString(fresh, "Programmer information", "ID code", "00112233445566"));
    // A new settings file gets 0600. The existing one below keeps 0640, unlike a replace with
    // default options, which would set 0600.
    EXPECT_EQ(ModeOf(fresh), 0600u);
    const std::string shared = PathOf("Shared.ini");
    std::ofstream(shared) << "[Log information]\r\n";
    ::chmod(shared.c_str(), 0640);
    ASSERT_TRUE(base::WriteProfileString(shared, "Log information", "Auto save log", "1"));
    EXPECT_EQ(ModeOf(shared), 0640u);
    EXPECT_EQ(Text(shared), "[Log information]\r\nAuto save log=1\r\n");
    EXPECT_TRUE(Others({"Fresh.ini", "Shared.ini"}).empty());
}

// Whatever is not a regular file is refused, says what it is, and stays as
// it was; a regular file beside them is replaced.
TEST_F(SafeFileTest, OnlyARegularFileIsReplaced) {
    const std::string folder = dir_.string() + "/";
    const auto odd = testing_support::MakeOddPaths(folder, "out", ".mot");
    // Guards the loop below: with an empty list it would pass without checking anything.
    ASSERT_GE(odd.size(), 4u);
    const std::string regular = PathOf("regular.mot");
    std::ofstream(regular) << "old";
    // An empty reason means the path may be replaced. That holds for a file that does not exist
    // yet as well as for a regular one.
    EXPECT_EQ(base::WhyNotReplaceable(regular), "");
    EXPECT_EQ(base::WhyNotReplaceable(PathOf("absent.mot")), "");
    for (const auto& o : odd) {
        // The snapshot is taken before both calls, so neither the question nor the refused replace
        // may change the entry. Both must give the same reason.
        const std::string before = testing_support::Snapshot(o.path);
        EXPECT_EQ(base::WhyNotReplaceable(o.path), o.reason) << o.path;
        std::string why;
        EXPECT_FALSE(base::ReplaceFileContent(o.path, "new", base::ReplaceOptions{}, &why))
            << o.path;
        EXPECT_EQ(why, o.reason) << o.path;
        EXPECT_EQ(testing_support::Snapshot(o.path), before) << o.path;
    }
    EXPECT_EQ(Text(PathOf("out-victim")), "precious");
    EXPECT_FALSE(fs::exists(PathOf("out-nowhere")));
    // The system's own node is named as a device without anything written.
    EXPECT_EQ(base::WhyNotReplaceable("/dev/null"), testing_support::kDevice);
    // Just the question is asked about /dev/null, no replace is tried. lstat then confirms that
    // the node is still a character device.
    struct stat null {};
    ASSERT_EQ(::lstat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));

    std::string why;
    ASSERT_TRUE(base::ReplaceFileContent(regular, "new", base::ReplaceOptions{}, &why)) << why;
    EXPECT_EQ(Text(regular), "new");
    // No temporary is left beside any of them.
    for (const auto& name : Others({})) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// A file made as a plain create makes it (the umask decides), or keeping the
// mode of the one it replaces.
TEST_F(SafeFileTest, NewModeLessTheUmaskAndAnOldModeKept) {
    // 0666 less the umask 027 is 0640. The umask belongs to the whole process, so the result is
    // kept in a variable and the old umask restored before an assertion can leave the test.
    const mode_t previous = ::umask(027);
    base::ReplaceOptions plain;
    plain.mode = 0666;
    plain.umasked = true;
    // With no old file there is no mode to keep, so new.txt takes mode and umask. For old.txt the
    // existing 0604 wins, a value that neither 0666 less a umask of 027 nor the default 0600 would
    // give.
    plain.keepMode = true;
    std::string why;
    const bool created = base::ReplaceFileContent(PathOf("new.txt"), "x", plain, &why);
    ::umask(previous);
    ASSERT_TRUE(created) << why;
    EXPECT_EQ(ModeOf(PathOf("new.txt")), 0640u);

    const std::string old = PathOf("old.txt");
    std::ofstream(old) << "old";
    ::chmod(old.c_str(), 0604);
    ASSERT_TRUE(base::ReplaceFileContent(old, "new", plain, &why)) << why;
    EXPECT_EQ(ModeOf(old), 0604u);
    base::ReplaceOptions fixed;  // 0600 whatever was there
    ASSERT_TRUE(base::ReplaceFileContent(old, "newer", fixed, &why)) << why;
    EXPECT_EQ(ModeOf(old), 0600u);
}

}  // namespace

namespace {

// Gives `pieces` one after the other, then fails when `failAfter` is set.
base::ChunkSource Pieces(std::vector<std::string> pieces, bool failAfter = false) {
    // The position lives in the closure, so one source serves one write and each call below builds
    // its own. Once the pieces run out it returns true without touching chunk, which is the only
    // sign of the end it gives.
    return [pieces = std::move(pieces), next = std::size_t{0}, failAfter](
               std::string& chunk, std::string* why) mutable {
        if (next < pieces.size()) {
            chunk = pieces[next++];
            return true;
        }
        if (failAfter) {
            *why = "the source broke off";
            return false;
        }
        return true;
    };
}

TEST_F(SafeFileTest, AFileWrittenPieceByPieceIsWholeOrNotThere) {
    const std::string path = PathOf("archive.jsonl");
    std::string why;
    // The fourth argument decides about an existing file: true keeps it and fails, false replaces
    // it.
    ASSERT_TRUE(
        base::WriteFileFrom(path, Pieces({"one\n", "two\n"}), base::ReplaceOptions{}, true, &why))
        << why;
    EXPECT_EQ(Text(path), "one\ntwo\n");
    EXPECT_EQ(ModeOf(path), 0600u);

    // Kept: an existing file is never replaced, whatever the content.
    EXPECT_FALSE(
        base::WriteFileFrom(path, Pieces({"other\n"}), base::ReplaceOptions{}, true, &why));
    EXPECT_NE(why.find("there already"), std::string::npos) << why;
    EXPECT_EQ(Text(path), "one\ntwo\n");

    // A source that breaks off leaves the old file and no temporary.
    EXPECT_FALSE(
        base::WriteFileFrom(path, Pieces({"half"}, true), base::ReplaceOptions{}, false, &why));
    EXPECT_EQ(why, "the source broke off");
    EXPECT_EQ(Text(path), "one\ntwo\n");
    // The same break with no old file: the name must not appear at all, not even with "half" in
    // it.
    EXPECT_FALSE(base::WriteFileFrom(PathOf("new.jsonl"), Pieces({"half"}, true),
                                     base::ReplaceOptions{}, true, &why));
    EXPECT_FALSE(fs::exists(PathOf("new.jsonl")));
    EXPECT_TRUE(Others({"archive.jsonl"}).empty());

    // Replaced when asked.
    ASSERT_TRUE(base::WriteFileFrom(path, Pieces({"three\n"}), base::ReplaceOptions{}, false, &why))
        << why;
    EXPECT_EQ(Text(path), "three\n");
    EXPECT_TRUE(Others({"archive.jsonl"}).empty());
}

}  // namespace
