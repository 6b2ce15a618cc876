/*
 * Works out from the environment where the programs read and write their files, then creates and
 * vets the data folder. ChooseFolders() builds the paths from the values handed to it and asks the
 * disk only whether the share folder exists; FoldersOfThisProgram() feeds it the real environment.
 * Its result goes to MakeDataFolder(), which creates what is missing, or to CheckDataFolder(),
 * which creates nothing. Both end in the same checks, the folder first and then its files. Paths
 * are joined by plain concatenation, so each folder must end in '/'.
 */
#include "app/program_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/environment.h"
#include "base/ownership.h"
#include "formats/page_image.h"
#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "link/line_numbers.h"
#include "operations/console_state.h"

namespace app {

namespace {

// An empty folder stays empty: turning it into "/" would make an unset value mean the root folder.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Unset and set-to-nothing come out alike, so callers need only test for empty text.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The password database is asked only when HOME gives nothing; the result is still empty when
// neither knows a home.
std::string HomeFolder() {
    std::string home = Variable("HOME");
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            home = entry->pw_dir;
    }
    return home;
}

// stat() follows links, so a link to a folder counts as one; a path that can not be examined
// counts as no folder.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The settings file and the history log hold ID codes: a folder another user
// could write in would let them swap those files or plant links in their place.
bool OwnFolder(const std::string& folder, std::string& error) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        error = "Can not use the data folder " + folder + " (" + std::strerror(errno) + ").";
        return false;
    }
    const std::string problem = base::PrivateProblem(st);
    if (problem.empty()) return true;
    error = "Refused the data folder " + folder + ": " + problem + ". Set " + kDataFolderVariable +
            " to a folder of your own that only you may write in.";
    return false;
}

bool OwnFiles(const std::string& folder, std::string& error) {
    const std::string journalFile = journal::JournalPath(folder).string();
    const std::string files[] = {
        folder + operations::kSettingsFile, folder + formats::kPageImageFileName, journalFile,
        folder + plink::kStationFileName, journal_pg::CursorPath(journalFile).string()};
    for (const std::string& file : files) {
        // The first file with a problem ends the check, so the message names one file even when
        // several would be refused.
        const std::string problem = base::PrivateProblemAt(file);
        if (problem.empty()) continue;
        error = "Refused " + file + ": " + problem +
                ". Only its owner may write a file of the data folder: 'chmod go-w' it if it is "
                "yours, else move it away.";
        return false;
    }
    return true;
}

}  // namespace

ProgramFolders ChooseFolders(const FolderEnvironment& environment) {
    ProgramFolders folders;
    // The ".." is resolved on the text alone: "/usr/bin/" gives "/usr/share/brisko-programmer",
    // whether or not that exists.
    const std::filesystem::path share =
        std::filesystem::path(environment.programFolder + "../share/" + kSuiteFolderName)
            .lexically_normal();
    folders.installed = IsDirectory(share.string());
    folders.share = folders.installed ? WithSlash(share.string()) : environment.programFolder;
    // The order is the precedence: BRISKO_DATA wins even for an installed program, and the XDG and
    // home folders are considered only for an installed one.
    if (!environment.dataVariable.empty()) {
        folders.data = WithSlash(environment.dataVariable);
    } else if (!folders.installed) {
        folders.data = environment.programFolder;
    } else if (!environment.xdgDataHome.empty() && environment.xdgDataHome.front() == '/') {
        // A relative XDG_DATA_HOME is invalid and ignored.
        folders.data = WithSlash(environment.xdgDataHome) + kSuiteFolderName + "/";
    } else {
        // With no home known this is the relative ".local/share/brisko-programmer/", which
        // MakeDataFolder() accepts only if it already exists.
        folders.data = WithSlash(environment.home) + ".local/share/" + kSuiteFolderName + "/";
    }
    return folders;
}

ProgramFolders FoldersOfThisProgram() {
    return ChooseFolders(
        {ProgramFolder(), Variable(kDataFolderVariable), Variable("XDG_DATA_HOME"), HomeFolder()});
}

bool MakeDataFolder(const ProgramFolders& folders, std::string& error) {
    const std::string& folder = folders.data;
    // The code is passed in because some callers report a reason of their own (ENOENT, ENOTDIR)
    // rather than errno.
    auto fail = [&](int code) {
        error = "Can not create the data folder " + folder + " (" + std::strerror(code) +
                "). Set " + kDataFolderVariable + " to a folder you can write.";
        return false;
    };
    if (folder.empty()) return fail(ENOENT);
    if (folder.front() != '/') {
        // Never made relative to wherever the program was started from.
        if (!IsDirectory(folder)) return fail(ENOENT);
        // Making files in a folder takes both write and search permission on it.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail(errno);
        return OwnFolder(folder, error) && OwnFiles(folder, error);
    }
    // Component by component, so that every folder made here is the owner's only:
    // the settings file and the history log hold ID codes.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        // The search starts after the root slash, so "/home/u/data/" yields "/home", "/home/u" and
        // "/home/u/data"; the last part is reached only because the path ends in '/'.
        const std::string part = folder.substr(0, at);
        // Folders that already exist are passed over and keep their mode.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
    }
    // mkdir() also reports EEXIST when a plain file has the name, so the loop alone does not prove
    // that a folder is there.
    if (!IsDirectory(folder)) return fail(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail(errno);
    return OwnFolder(folder, error) && OwnFiles(folder, error);
}

bool CheckDataFolder(const ProgramFolders& folders, std::string& error) {
    // A data folder that does not exist yet holds nothing to vet, so it passes.
    if (!IsDirectory(folders.data)) return true;
    return OwnFolder(folders.data, error) && OwnFiles(folders.data, error);
}

}  // namespace app
