#pragma once
// Which programs show the history log and the manual on this desktop: xdg-open,
// and a program named for each file type in the desktop's association files.
// `kvz doctor` reports them; the console's Log and Help say what is missing
// when the desktop would not open a file.
#include <string>
#include <vector>

#include "base/system_root.h"

namespace base {

// Where the desktop's programs and associations are looked up.
struct DesktopPlaces {
    SystemRoot root{""};
    std::string path;  // PATH, searched under the root
    std::string home;  // HOME, for the user's own associations
    std::string xdgConfigHome;

    // The process's own PATH, HOME and XDG_CONFIG_HOME, under SystemRoot::FromEnvironment.
    static DesktopPlaces FromEnvironment();
};

// A kind of file the programs hand to the desktop, and the package that gives
// a program for it.
struct ViewerKind {
    const char* type;     // "application/pdf"
    const char* name;     // "PDF viewer"
    const char* what;     // "PDF viewer for Help"
    const char* package;  // "evince"
};
inline constexpr ViewerKind kPdfViewer{"application/pdf", "PDF viewer", "PDF viewer for Help",
                                       "evince"};
inline constexpr ViewerKind kTextViewer{"text/plain", "text viewer", "text viewer for Log",
                                        "mousepad"};
inline constexpr ViewerKind kHtmlViewer{"text/html", "web browser", "web browser for Report",
                                        "chromium"};
inline constexpr const char* kOpenerProgram = "xdg-open";
inline constexpr const char* kOpenerPackage = "xdg-utils";

// Whether `program` is an executable file in a folder of the PATH.
bool OnPath(const DesktopPlaces& places, const std::string& program);
// The first program the association files name for `type`; empty: none.
std::string ViewerFor(const DesktopPlaces& places, const std::string& type);

// What stands between the desktop and a file of `kind` being shown, with the
// package that gives what is missing: "No PDF viewer is installed
// (application/pdf): sudo apt install evince". Empty when xdg-open and a viewer
// are there.
std::string MissingViewer(const DesktopPlaces& places, const ViewerKind& kind);

}  // namespace base
