#pragma once
// Where a programmer is plugged in: its USB port path, the bus and the chain of
// hub ports ("1-2.3": bus 1, port 2 of the root hub, port 3 of the hub there),
// as sysfs names the USB device. It stays the same across re-plugs, reboots and
// the replacement of a programmer by another unit, unlike the serial number.
#include <optional>
#include <string>
#include <vector>

namespace plink {

// A folder standing for "/" when sysfs, /dev and /proc are read; only tests set
// it, to run against a fake system tree.
inline constexpr const char* kTestSysRootVariable = "KVZ_TEST_SYSROOT";

// The value of KVZ_TEST_SYSROOT without a trailing '/', or "" for the real root.
std::string SystemRoot();

// The numbers of a port path, bus first: "1-2.10" -> {1, 2, 10}; nothing when
// `text` is not of the form BUS-PORT[.PORT]... with decimal numbers written
// as sysfs writes them (no leading zeros).
std::optional<std::vector<unsigned>> ParseUsbPortPath(const std::string& text);

// Port path order: numerically per component, bus first ("1-2.9" before
// "1-2.10", "1-9" before "2-1"); a hub's own port before the ports behind it.
// Texts that are no port path come after every port path, in text order.
bool UsbPortPathLess(const std::string& a, const std::string& b);

// The port path of the USB device behind the terminal device `devicePath`
// (/dev/ttyUSB0, or a link to it such as a /dev/serial/by-id name), read from
// <root>/sys/class/tty/<name>/device; "" when it can not be found (not on USB,
// or sysfs does not say). `root` stands for "/".
std::string UsbPortPathOfTty(const std::string& devicePath, const std::string& root);

}  // namespace plink
