#pragma once
// Whether a file or folder is the user's alone to change. Files that hold ID
// codes, and folders that hold such files, must not be writable by anyone else:
// another user could read the codes or swap the files under a run.
#include <sys/stat.h>

#include <string>

namespace base {

enum class Ownership {
    Own,          // the user's, and nobody else may write it
    OtherOwner,   // another user's
    OthersWrite,  // others may write it (a sticky folder such as /tmp too); for a file,
                  // the group too
};

Ownership OwnershipOf(const struct stat& st);

// "another user owns it" or "others may write in it (mode 1777)"; empty for Own.
std::string OwnershipProblem(const struct stat& st);

// The rule for the data folder and for every file the programs keep in it (the
// settings, the page image, the journal, the station file, the sent-cursor): the
// user's own, and neither its group nor others may write it, a folder included.
// Why not ("its group may write in it (mode 0770)", "another user owns it"), or
// empty when it holds.
std::string PrivateProblem(const struct stat& st);

// PrivateProblem() of what is at `path`, not following a link; empty when nothing
// is there or it is not a regular file or folder (its readers refuse those kinds).
std::string PrivateProblemAt(const std::string& path);

}  // namespace base
