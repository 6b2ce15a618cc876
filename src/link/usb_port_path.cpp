#include "link/usb_port_path.h"

#include <cstdlib>
#include <filesystem>

#include "link/serial_port_api.h"

namespace plink {

namespace fs = std::filesystem;

std::string SystemRoot() {
    const char* root = std::getenv(kTestSysRootVariable);
    std::string text = root ? root : "";
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::optional<std::vector<unsigned>> ParseUsbPortPath(const std::string& text) {
    std::vector<unsigned> numbers;
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return std::nullopt;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = numbers.empty() ? dash : std::min(text.find('.', at), text.size());
        if (end == at || end - at > 4) return std::nullopt;
        // sysfs writes no leading zeros: "1-1.04" would never match a port.
        if (text[at] == '0' && end - at > 1) return std::nullopt;
        unsigned value = 0;
        for (size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        numbers.push_back(value);
        at = end + 1;
    }
    if (numbers.size() < 2) return std::nullopt;
    return numbers;
}

bool UsbPortPathLess(const std::string& a, const std::string& b) {
    const auto pa = ParseUsbPortPath(a);
    const auto pb = ParseUsbPortPath(b);
    if (pa && pb) return *pa != *pb ? *pa < *pb : a < b;
    if (pa || pb) return pa.has_value();
    return a < b;
}

std::string UsbPortPathOfTty(const std::string& devicePath, const std::string& root) {
    // The node's own name is the terminal's name in sysfs; a link (by-id, by-path)
    // is followed on the real system only, a fake tree lists the node itself.
    const std::string node = root.empty() ? ResolveDevicePath(devicePath) : devicePath;
    const std::string name = fs::path(node).filename().string();
    if (name.empty()) return "";
    std::error_code ec;
    const fs::path device = fs::canonical(fs::path(root + "/sys/class/tty") / name / "device", ec);
    if (ec) return "";
    // .../usb1/1-2/1-2.3/1-2.3:1.0/ttyUSB0 (a USB serial port) or .../1-2.3/1-2.3:1.0
    // (a modem-class one): the nearest USB device above the interface names the port.
    std::vector<std::string> parts;
    for (const auto& part : device) parts.push_back(part.string());
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (ParseUsbPortPath(*part)) return *part;
    }
    return "";
}

}  // namespace plink
