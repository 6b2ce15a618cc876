#pragma once
// Where the programs keep their files. Run from the build folder, everything sits
// beside the programs. An installed program (a share folder "../share/<name>"
// beside its bin folder) is not beside writable files: it reads MCUType.mcu and
// the manual from the share folder and keeps the settings file, the page image and
// the history log in a folder of the user's data home. BRISKO_DATA names another
// data folder in either case.
#include <string>

namespace app {

inline constexpr const char* kDataFolderVariable = "BRISKO_DATA";
inline constexpr const char* kSuiteFolderName = "brisko-programmer";

struct ProgramFolders {
    std::string data;   // settings, page image, history log; ends in '/'
    std::string share;  // MCUType.mcu and the user's manual; ends in '/'
    bool installed = false;
};

struct FolderEnvironment {
    std::string programFolder;  // folder of the running program, ending in '/'
    std::string dataVariable;   // BRISKO_DATA
    std::string xdgDataHome;    // XDG_DATA_HOME
    std::string home;           // HOME
};

ProgramFolders ChooseFolders(const FolderEnvironment& environment);

// ChooseFolders() for the running program and its environment.
ProgramFolders FoldersOfThisProgram();

// Creates the data folder (and its missing parents, owner only) unless it exists.
// False, with a message that names the folder, when it can not be made or written,
// or when it or a file the programs keep in it fails CheckDataFolder().
bool MakeDataFolder(const ProgramFolders& folders, std::string& error);

// The data folder, when it exists, and the files the programs read from it and
// write in it (settings, page image, journal, station file, sent-cursor) must be
// the user's own and writable by nobody else (base::PrivateProblem): anyone who
// may change them chooses what a station programs and where its records go.
// False, with a message that names the folder or the file, when one is not.
bool CheckDataFolder(const ProgramFolders& folders, std::string& error);

}  // namespace app
