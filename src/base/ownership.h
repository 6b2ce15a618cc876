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

}  // namespace base
