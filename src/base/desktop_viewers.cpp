/*
 * Finds out whether the desktop could show a type of file by reading the PATH folders and
 * association files, without starting a program. MissingViewer() looks for the opener with
 * OnPath(), then for an association with ViewerFor(), and words the first gap as a message. The
 * lookups share one DesktopPlaces, whose root applies to the PATH folders and the system lists but
 * not to the user's own lists.
 */
#include "base/desktop_viewers.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "base/safe_file.h"

namespace base {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The desktop entry files that tell xdg-open which program shows a type.
std::vector<std::string> AssociationFiles(const DesktopPlaces& places) {
    // The order matters, as ViewerFor() stops at the first match: the user's choices must come
    // before the system's.
    std::vector<std::string> files;
    // XDG_CONFIG_HOME replaces the home's ".config"; with neither known the user's list is left
    // out.
    const std::string config = !places.xdgConfigHome.empty()
                                   ? places.xdgConfigHome
                                   : (places.home.empty() ? "" : places.home + "/.config");
    if (!config.empty()) files.push_back(config + "/mimeapps.list");
    if (!places.home.empty())
        files.push_back(places.home + "/.local/share/applications/mimeinfo.cache");
    for (const char* system :
         {"/etc/xdg/mimeapps.list", "/usr/local/share/applications/mimeinfo.cache",
          "/usr/share/applications/mimeapps.list", "/usr/share/applications/mimeinfo.cache"})
        files.push_back(places.root.Path(system));
    return files;
}

}  // namespace

DesktopPlaces DesktopPlaces::FromEnvironment() {
    DesktopPlaces places;
    places.root = SystemRoot::FromEnvironment();
    places.path = Variable("PATH");
    places.home = Variable("HOME");
    places.xdgConfigHome = Variable("XDG_CONFIG_HOME");
    return places;
}

bool OnPath(const DesktopPlaces& places, const std::string& program) {
    std::istringstream folders(places.path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty and relative PATH entries depend on the current folder, so they are skipped.
        if (folder.empty() || folder.front() != '/') continue;
        struct stat st {};
        const std::string file = places.root.Path(folder + "/" + program);
        // One execute bit of the three is enough, and a link to a program counts because stat()
        // follows it.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
            return true;
    }
    return false;
}

std::string ViewerFor(const DesktopPlaces& places, const std::string& type) {
    for (const auto& file : AssociationFiles(places)) {
        // Bounded and never waiting: anything may stand in the list's place.
        std::istringstream in(ReadSmallRegularFile(file, size_t{1} << 20));
        for (std::string line; std::getline(in, line);) {
            // The '=' belongs to the match, so that a longer type beginning with the same text is
            // not taken.
            if (line.rfind(type + "=", 0) != 0) continue;
            std::string program = line.substr(type.size() + 1);
            const size_t end = program.find_last_not_of(" \t\r\n");
            program.erase(end == std::string::npos ? 0 : end + 1);
            // "a.desktop;b.desktop;" gives "a.desktop"; without a ';' the whole value is kept.
            program = program.substr(0, program.find(';'));
            // An empty value does not end the search; later lines and files may still name a
            // program.
            if (!program.empty()) return program;
        }
    }
    return "";
}

std::string MissingViewer(const DesktopPlaces& places, const ViewerKind& kind) {
    if (!OnPath(places, kOpenerProgram))
        return std::string("No program to open files with is installed (") + kOpenerProgram +
               "): sudo apt install " + kOpenerPackage;
    if (ViewerFor(places, kind.type).empty())
        return std::string("No ") + kind.name + " is installed (" + kind.type +
               "): sudo apt install " + kind.package;
    return "";
}

}  // namespace base
