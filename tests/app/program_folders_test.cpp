#include "app/program_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
