#pragma once
// The line numbers of the programmers: what the console shows in its SN column,
// what Tavik and kvz call programmer N. A line belongs to a socket of the
// fixture, found by the USB port path the programmer is plugged into, so that a
// replaced unit keeps its line and the others do not move. The console, Tavik
// and kvz all number through NumberDevices.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace plink {

// One attached device as the transport lists it.
struct DeviceIdentity {
    std::string portPath;  // "" when unknown
    std::string serial;    // USB serial number
};

// How a device came by its line.
enum class LinePlace {
    Pinned,        // the station file gives its port path this line
    PortOrder,     // no station file: the port path order
    NotInStation,  // a station file that does not know its port: after the pinned lines
    NoPortPath,    // its port path can not be found: after the others, by serial number
};

struct NumberedDevice {
    size_t device = 0;  // index in the list given to NumberDevices
    int line = 0;       // 1-based
    LinePlace place = LinePlace::PortOrder;
};

// The station file: line numbers pinned to port paths, for a fixture whose hub
// order is not its socket order. A pinned line without a programmer stays empty;
// the other lines keep their numbers.
struct StationLayout {
    std::map<int, std::string> portOfLine;  // line -> port path
    bool empty() const { return portOfLine.empty(); }
};

inline constexpr int kMaxStationLine = 99;
inline constexpr const char* kStationFileName = "Orva Family Brisko Station.ini";
inline constexpr const char* kStationSection = "Station";

// Every device with its line, in line order. Without a layout (or an empty one)
// the devices with a port path are numbered 1, 2, ... in port path order; then
// those without one, by serial number. With a layout a device at a pinned port
// gets that line; the others follow the highest pinned line, in the same order.
std::vector<NumberedDevice> NumberDevices(const std::vector<DeviceIdentity>& devices,
                                          const StationLayout& layout = {});

// A few words for the operator on a line that is not where the socket order
// would put it; "" for Pinned and PortOrder.
std::string LinePlaceNote(LinePlace place);

// The station file's text:
//   [Station]
//   1=1-2.3
//   2=1-2.1
// Lines 1 to 99, each port path once; ';' and '#' start comments, to the end of
// their line. The section name in any case, blanks around names, a byte-order
// mark and CR LF, LF or CR line ends are read as meant; a pin before the header,
// another section or a line that is not LINE=PORT is refused, as a pin that
// could never match would be silently dropped. An error names the line (not the
// file: the caller knows it).
base::Result<StationLayout> ParseStationLayout(const std::string& text);
std::string FormatStationLayout(const StationLayout& layout);

struct StationFile {
    StationLayout layout;
    bool exists = false;  // a missing file is an empty layout
};
// Reads the station file at `path`; an error for a file that can not be read
// or holds a line that is not understood (its file and line named).
base::Result<StationFile> ReadStationFile(const std::string& path);
// Replaces the station file through a temporary and a rename.
base::Status WriteStationFile(const std::string& path, const StationLayout& layout);

// The operator's sentence for an Error of ReadStationFile or WriteStationFile:
// "The station file ... is not understood: line N: ...", "Can not read the station
// file ...: ..." or "Can not write the station file ...: ...".
std::string StationFileSentence(const base::Error& error);

}  // namespace plink
