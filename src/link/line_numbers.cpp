/*
 * Gives each programmer a line number and keeps the station file that pins lines to USB ports.
 * ReadStationFile loads the text and has ParseStationLayout turn it into a layout;
 * WriteStationFile stores the text that FormatStationLayout makes from one. NumberDevices combines
 * a layout with a list of devices. The parser reports faults by line number only; ReadStationFile
 * adds the path, and StationFileSentence words the error for the user.
 */
#include "link/line_numbers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/safe_file.h"
#include "link/usb_port_path.h"

namespace plink {

std::vector<NumberedDevice> NumberDevices(const std::vector<DeviceIdentity>& devices,
                                          const StationLayout& layout) {
    // The layout goes from line to port; this is the way back, for looking up a device by its
    // port.
    std::map<std::string, int> lineOfPort;
    int highestPinned = 0;
    for (const auto& [line, port] : layout.portOfLine) {
        lineOfPort.emplace(port, line);
        highestPinned = std::max(highestPinned, line);
    }
    std::vector<NumberedDevice> pinned;
    std::vector<size_t> rest;
    std::set<std::string> taken;
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto at = lineOfPort.find(devices[i].portPath);
        // Two devices can not share a port; should a list say so, the second is not pinned.
        if (!devices[i].portPath.empty() && at != lineOfPort.end() &&
            taken.insert(devices[i].portPath).second) {
            pinned.push_back({i, at->second, LinePlace::Pinned});
        } else {
            rest.push_back(i);
        }
    }
    const auto known = [&](size_t i) { return ParseUsbPortPath(devices[i].portPath).has_value(); };
    // Devices with a valid port path come first, in port order, the others after them by serial
    // number. The index decides between equal serial numbers, because std::sort does not keep the
    // order of equal elements by itself.
    std::sort(rest.begin(), rest.end(), [&](size_t a, size_t b) {
        const DeviceIdentity& da = devices[a];
        const DeviceIdentity& db = devices[b];
        if (known(a) != known(b)) return known(a);
        if (known(a) && da.portPath != db.portPath)
            return UsbPortPathLess(da.portPath, db.portPath);
        return da.serial != db.serial ? da.serial < db.serial : a < b;
    });
    std::sort(pinned.begin(), pinned.end(),
              [](const NumberedDevice& a, const NumberedDevice& b) { return a.line < b.line; });
    std::vector<NumberedDevice> numbered = pinned;
    // 0 with an empty layout, so numbering then starts at 1.
    int next = highestPinned;
    for (size_t i : rest) {
        // The unknown path is tested first and so is reported with or without pins; a known path
        // counts as NotInStation only when the layout pins something.
        const LinePlace place = !known(i)        ? LinePlace::NoPortPath
                                : layout.empty() ? LinePlace::PortOrder
                                                 : LinePlace::NotInStation;
        numbered.push_back({i, ++next, place});
    }
    return numbered;
}

std::string LinePlaceNote(LinePlace place) {
    switch (place) {
        case LinePlace::NotInStation:
            return "its USB port is not in the station file";
        case LinePlace::NoPortPath:
            return "its USB port path is unknown; numbered by serial number";
        case LinePlace::Pinned:
        case LinePlace::PortOrder:
            break;
    }
    return "";
}

namespace {

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // Without this return, substr would get npos as its start and throw.
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The file's lines, whichever of CR LF, LF or CR ends them (an editor of any
// system may have saved it), without a leading byte-order mark.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    // rfind limited to position 0 can match only at the start, so this is a "starts with" test.
    size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        // CR LF is skipped as a pair; taken singly, it would add an empty line and shift the line
        // numbers in the error messages.
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Stops at the first fault and returns it with its line number. A text that is empty, or holds
// only comments and the header, gives an empty layout and no error.
base::Result<StationLayout> ParseStationLayout(const std::string& text) {
    StationLayout layout;
    int number = 0;
    bool inSection = false;
    std::set<std::string> ports;
    for (const std::string& raw : SplitLines(text)) {
        // Counted before anything is skipped, so blank and comment lines are included and the
        // number fits what an editor shows.
        ++number;
        // A comment runs to the end of its line: no port path or line number holds ';' or '#'.
        const std::string line = Trimmed(raw.substr(0, raw.find_first_of(";#")));
        const auto refused = [number](std::string what) {
            return base::Error{base::ErrorKind::kBadContent, "", static_cast<uint64_t>(number),
                               std::move(what)};
        };
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Also refuses a lone "[", so the length size() - 2 below can not wrap around.
            if (line.back() != ']')
                return refused("expected a section header such as [Station], got '" + line + "'");
            const std::string name = Trimmed(line.substr(1, line.size() - 2));
            if (Lower(name) != Lower(kStationSection))
                return refused("unknown section [" + name + "]; the pins stand under [" +
                               kStationSection + "]");
            // A repeated header is accepted and changes nothing.
            inSection = true;
            continue;
        }
        if (!inSection)
            return refused("'" + line + "' stands before the [" + kStationSection + "] header");
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            return refused("expected LINE=PORT, got '" + line + "'");
        }
        const std::string key = Trimmed(line.substr(0, eq));
        const std::string port = Trimmed(line.substr(eq + 1));
        int lineNumber = 0;
        const char* keyEnd = key.data() + key.size();
        // The whole key has to be used up: "3x" stops at the x and is refused. "03" gives 3, so it
        // clashes with a "3" elsewhere in the file. A number too big for int comes back as a
        // fault.
        const auto [at, fault] = std::from_chars(key.data(), keyEnd, lineNumber);
        if (key.empty() || key.front() == '-' || fault != std::errc() || at != keyEnd ||
            lineNumber < 1 || lineNumber > kMaxStationLine) {
            return refused("'" + key + "' is no line number (1 to 99)");
        }
        if (!ParseUsbPortPath(port)) {
            return refused("'" + port + "' is no USB port path (such as 1-2.3)");
        }
        if (!layout.portOfLine.emplace(lineNumber, port).second) {
            return refused("line " + std::to_string(lineNumber) + " is given twice");
        }
        // The layout is keyed by line and would not notice a port used twice, hence the separate
        // set.
        if (!ports.insert(port).second) {
            return refused("port " + port + " is given to two lines");
        }
    }
    return layout;
}

// Lines come out in ascending order, as the map holds them. An empty layout still gets the header,
// so it reads back as an empty one.
std::string FormatStationLayout(const StationLayout& layout) {
    std::string text =
        "; Line numbers of the programmers by the USB port they are plugged into.\n"
        "; Written by kvz station teach; a line whose port has no programmer stays empty.\n[";
    text += kStationSection;
    text += "]\n";
    for (const auto& [line, port] : layout.portOfLine)
        text += std::to_string(line) + "=" + port + "\n";
    return text;
}

base::Result<StationFile> ReadStationFile(const std::string& path) {
    StationFile station;
    struct stat st {};
    // A file that does not exist is no error and gives the default StationFile. lstat looks at the
    // name itself, so a symbolic link with a missing target does not count as absent and goes on
    // to OpenPrivateFile.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return station;
    std::string why;
    std::FILE* file = base::OpenPrivateFile(path, &why);
    if (!file) return base::Error{base::ErrorKind::kCannotOpen, path, 0, why};
    station.exists = true;
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        // Ends the loop early, so a huge file is not read to its end; exactly 65536 bytes still
        // pass.
        if (text.size() > 65536) break;
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and it has to be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return base::Error{base::ErrorKind::kReadFailed, path, 0, "a read error"};
    if (text.size() > 65536)
        return base::Error{base::ErrorKind::kBadContent, path, 0, "it is too large"};
    base::Result<StationLayout> layout = ParseStationLayout(text);
    if (!layout) {
        base::Error error = layout.error();
        error.file = path;
        return error;
    }
    station.layout = std::move(*layout);
    return station;
}

base::Status WriteStationFile(const std::string& path, const StationLayout& layout) {
    base::ReplaceOptions options;
    options.mode = 0644;
    options.umasked = true;
    options.privateFile = true;
    std::string why;
    if (!base::ReplaceFileContent(path, FormatStationLayout(layout), options, &why))
        return base::Error{base::ErrorKind::kWriteFailed, path, 0, why};
    return base::Ok();
}

std::string StationFileSentence(const base::Error& e) {
    if (e.kind == base::ErrorKind::kWriteFailed)
        return "Can not write the station file " + e.file + ": " + e.what;
    // Parser faults count lines from 1, while open, read and size errors carry 0, so the line
    // number alone picks the wording.
    if (e.line != 0) {
        return "The station file " + e.file + " is not understood: line " + std::to_string(e.line) +
               ": " + e.what;
    }
    return "Can not read the station file " + e.file + ": " + e.what;
}

}  // namespace plink
