#include "base/ownership.h"

#include <unistd.h>

#include <cstdio>

namespace base {

Ownership OwnershipOf(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return Ownership::OtherOwner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Ownership::OthersWrite;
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

}  // namespace base
