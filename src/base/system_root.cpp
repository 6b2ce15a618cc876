/*
 * Joins a root folder, its trailing slashes cut, with absolute system paths: "/tmp/t/" and "/sys"
 * give "/tmp/t/sys", while "/" gives "/sys".
 */
#include "base/system_root.h"

#include <cstdlib>

namespace base {

SystemRoot::SystemRoot(std::string folder) : prefix_(std::move(folder)) {
    while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
}

SystemRoot SystemRoot::FromEnvironment() {
    const char* folder = std::getenv(kTestSysrootVariable);
    return SystemRoot(folder ? folder : "");
}

std::string SystemRoot::Path(const std::string& absolute) const {
    return prefix_ + absolute;
}

}  // namespace base
