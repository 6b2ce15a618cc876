#include "base/ownership.h"

#include <unistd.h>

#include <cstdio>

namespace base {

Ownership OwnershipOf(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return Ownership::OtherOwner;
    // A folder its group may write in is what umask 002 makes, and it is still the
    // user's own; a file of ID codes or a trace that the group may write is not.
    const mode_t othersWrite = S_ISDIR(st.st_mode) ? S_IWOTH : (S_IWGRP | S_IWOTH);
    if ((st.st_mode & othersWrite) != 0) return Ownership::OthersWrite;
    return Ownership::Own;
}

std::string OwnershipProblem(const struct stat& st) {
    switch (OwnershipOf(st)) {
        case Ownership::Own:
            return "";
        case Ownership::OtherOwner:
            return "another user owns it";
        case Ownership::OthersWrite:
            break;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("others may write in it (mode ") + mode + ")";
}

std::string PrivateProblem(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return "another user owns it";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const char* who = (st.st_mode & S_IWOTH) != 0 ? "others" : "its group";
    const char* what = S_ISDIR(st.st_mode) ? " may write in it (mode " : " may write it (mode ";
    return std::string(who) + what + mode + ")";
}

std::string PrivateProblemAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return "";
    return PrivateProblem(st);
}

}  // namespace base
