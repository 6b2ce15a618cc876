#include "app/program_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/environment.h"

#include "support/sim_fixture.h"

namespace {

using app::ChooseFolders;
using app::ProgramFolders;

// A fake installation: <root>/usr/bin/ and, when installed, <root>/usr/share/brisko-programmer/.
class ProgramFoldersTest : public testing::Test {
protected:
    std::string Bin() {
        std::filesystem::create_directories(root.path() + "usr/bin");
        return root.path() + "usr/bin/";
    }
    std::string Install() {
        std::filesystem::create_directories(root.path() + "usr/share/brisko-programmer");
        return root.path() + "usr/share/brisko-programmer/";
    }
    testing_support::TempFolder root;
};

TEST_F(ProgramFoldersTest, ChoosesBesideTheProgramOrTheDataHome) {
    const std::string bin = Bin();
    struct Case {
        bool installed;
        std::string dataVariable, xdg, home;
        std::string data;  // expected; "<bin>" for the program folder
    };
    const Case cases[] = {
        {false, "", "/xdg", "/home/op", "<bin>"},                    // build folder
        {false, "/data", "/xdg", "/home/op", "/data/"},              // BRISKO_DATA wins
        {true, "", "/xdg", "/home/op", "/xdg/brisko-programmer/"},   // XDG data home
        {true, "", "/xdg/", "/home/op", "/xdg/brisko-programmer/"},  // trailing slash
        {true, "", "", "/home/op", "/home/op/.local/share/brisko-programmer/"},
        {true, "", "relative", "/home/op", "/home/op/.local/share/brisko-programmer/"},  // invalid
        {true, "/data/", "/xdg", "/home/op", "/data/"},
    };
    for (const auto& c : cases) {
        if (c.installed) Install();
        const ProgramFolders folders = ChooseFolders({bin, c.dataVariable, c.xdg, c.home});
        EXPECT_EQ(folders.installed, c.installed);
        EXPECT_EQ(folders.data, c.data == "<bin>" ? bin : c.data) << c.xdg << " " << c.dataVariable;
        EXPECT_EQ(folders.share, c.installed ? root.path() + "usr/share/brisko-programmer/" : bin);
    }
}

TEST_F(ProgramFoldersTest, DataFolderIsMadeForTheOwnerOnly) {
    ProgramFolders folders;
    folders.data = root.path() + "home/.local/share/brisko-programmer/";
    std::string error;
    ASSERT_TRUE(app::MakeDataFolder(folders, error)) << error;
    for (const char* part : {"home", "home/.local/share/brisko-programmer"}) {
        struct stat st {};
        ASSERT_EQ(::stat((root.path() + part).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << part;
    }
    EXPECT_TRUE(app::MakeDataFolder(folders, error)) << "an existing folder is fine";
    folders.data = "./";  // the program folder when the program's own path is unknown
    EXPECT_TRUE(app::MakeDataFolder(folders, error)) << error;
}

TEST_F(ProgramFoldersTest, DataFolderThatCanNotBeMadeIsNamed) {
    std::ofstream(root.path() + "file") << "x";
    ::mkdir((root.path() + "locked").c_str(), 0500);
    const std::string cases[] = {
        root.path() + "file/brisko-programmer/",  // under a file
        root.path() + "file/",                    // a file itself
        "relative/brisko-programmer/",
    };
    for (const auto& folder : cases) {
        ProgramFolders folders;
        folders.data = folder;
        std::string error;
        EXPECT_FALSE(app::MakeDataFolder(folders, error)) << folder;
        EXPECT_NE(error.find("Can not create the data folder " + folder + " ("), std::string::npos)
            << error;
        EXPECT_NE(error.find("BRISKO_DATA"), std::string::npos) << error;
    }
    if (::geteuid() != 0) {  // root writes anywhere
        ProgramFolders folders;
        folders.data = root.path() + "locked/brisko-programmer/";
        std::string error;
        EXPECT_FALSE(app::MakeDataFolder(folders, error));
        EXPECT_NE(error.find(folders.data), std::string::npos) << error;
    }
    ::chmod((root.path() + "locked").c_str(), 0700);
}

// A data folder anyone but its owner could write in (its group too) would let them
// swap the settings file, the page image or the journal: refused, and nothing is made.
TEST_F(ProgramFoldersTest, DataFolderOthersMayWriteInIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* says;
    };
    const Case cases[] = {
        {"open", 0777, ::geteuid(), "others may write in it (mode 0777)"},
        {"sticky", 01777, ::geteuid(), "others may write in it (mode 1777)"},
        {"group", 02770, ::geteuid(), "its group may write in it (mode 2770)"},
        {"group-only", 0720, ::geteuid(), "its group may write in it (mode 0720)"},
        {"theirs", 0700, 65534, "another user owns it"},
    };
    for (const auto& c : cases) {
        const std::string folder = root.path() + c.name + "/";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.owner != ::geteuid() && ::chown(folder.c_str(), c.owner, 65534) != 0) {
            continue;  // only root gives a folder away
        }
        ProgramFolders folders;
        folders.data = folder;
        std::string error;
        EXPECT_FALSE(app::MakeDataFolder(folders, error)) << c.name;
        EXPECT_NE(error.find("Refused the data folder " + folder + ": " + c.says),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("BRISKO_DATA"), std::string::npos) << error;
    }
    // Made safe, each is taken; a folder others may only read is the owner's still.
    for (const char* name : {"open", "group"}) {
        ASSERT_EQ(::chmod((root.path() + name).c_str(), 0755), 0);
        ProgramFolders folders;
        folders.data = root.path() + name + "/";
        std::string error;
        EXPECT_TRUE(app::MakeDataFolder(folders, error)) << error;
        EXPECT_TRUE(app::CheckDataFolder(folders, error)) << error;
    }
}

// Every file the programs read from the data folder and write in it must be the
// user's own and writable by nobody else; one that is not is named, and the
// programs do not start (nor does the check of a folder that exists).
TEST_F(ProgramFoldersTest, FilesOfTheDataFolderOthersMayChangeAreRefused) {
    const char* const files[] = {
        "Orva Family Brisko.ini", "Orva Family Brisko.kvz", "Orva Family Brisko Journal.jsonl",
        "Orva Family Brisko Station.ini", "Orva Family Brisko Journal.sent"};
    struct Change {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* says;
    };
    const Change changes[] = {
        {"group", 0660, ::geteuid(), "its group may write it (mode 0660)"},
        {"others", 0602, ::geteuid(), "others may write it (mode 0602)"},
        {"theirs", 0600, 65534, "another user owns it"},
    };
    for (const char* file : files) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(file) + ", " + c.name);
            testing_support::TempFolder data;
            const std::string path = data.path() + file;
            std::ofstream(path) << "planted\n";
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
            if (c.owner != ::geteuid() && ::chown(path.c_str(), c.owner, 65534) != 0) continue;
            ProgramFolders folders;
            folders.data = data.path();
            std::string error;
            EXPECT_FALSE(app::MakeDataFolder(folders, error));
            EXPECT_NE(error.find("Refused " + path + ": " + c.says), std::string::npos) << error;
            error.clear();
            EXPECT_FALSE(app::CheckDataFolder(folders, error));
            EXPECT_NE(error.find(path), std::string::npos) << error;
            // Its owner's and private again, it is taken.
            ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
            EXPECT_TRUE(app::MakeDataFolder(folders, error)) << error;
        }
    }
    // A folder not made yet is no refusal: the programs make it.
    ProgramFolders missing;
    missing.data = root.path() + "not-yet/";
    std::string error;
    EXPECT_TRUE(app::CheckDataFolder(missing, error)) << error;
}

// BRISKO_TRACE is checked before a program starts: a file planted by another user,
// or one others may write, is refused and left as it was.
TEST_F(ProgramFoldersTest, TraceFileOfOthersIsRefusedBeforeTheStart) {
    const std::string planted = root.path() + "planted";
    std::ofstream(planted) << "theirs\n";
    ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
    app::TransportChoice choice;
    choice.traceFile = planted;
    std::string error;
    EXPECT_FALSE(app::CheckTraceFile(choice, error));
    EXPECT_NE(error.find("Refused the trace file " + planted), std::string::npos) << error;
    EXPECT_NE(error.find("others may write in it (mode 0666)"), std::string::npos) << error;

    choice.traceFile = root.path() + "new-trace";
    EXPECT_TRUE(app::CheckTraceFile(choice, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(choice.traceFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    choice.traceFile.clear();
    EXPECT_TRUE(app::CheckTraceFile(choice, error)) << "no trace asked for";

    std::ifstream in(planted);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "theirs\n");
}

}  // namespace
