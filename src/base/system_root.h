#pragma once
// The folder the system's own files are read from (/sys, /dev, /proc, /etc, /lib):
// "/" in the field. KVZ_TEST_SYSROOT names a folder holding a fake system tree
// instead; only tests set it.
#include <string>

namespace base {

inline constexpr const char* kTestSysrootVariable = "KVZ_TEST_SYSROOT";

class SystemRoot {
public:
    // "" or "/": the real system.
    explicit SystemRoot(std::string folder);
    static SystemRoot FromEnvironment();

    // `absolute` ("/sys/bus/usb/devices") as found under this root.
    std::string Path(const std::string& absolute) const;
    bool IsReal() const { return prefix_.empty(); }

private:
    std::string prefix_;  // without a trailing '/'; empty for "/"
};

}  // namespace base
