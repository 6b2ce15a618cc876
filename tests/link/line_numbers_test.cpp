// Line numbers by USB port: the port path read from sysfs, its order, the
// station file, and the transport that numbers the devices of another.
#include "link/line_numbers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/numbered_transport.h"
#include "link/usb_port_path.h"

namespace plink {
namespace {

namespace fs = std::filesystem;

// Checks how programmers get their line numbers, from the text of a USB port path up to a
// transport that lists devices in line order. Port paths are parsed, sorted, and read through
// symbolic links under a fake system root; NumberDevices then joins them with a StationLayout,
// which may come from a station file. Its results name a device by index into the list it was
// given, so that list must not be reordered before they are used. TempDir holds the files of a
// test and deletes them when it goes out of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "line_numbers_XXXXXX").string();
        // mkdtemp replaces the six X in place, so the text must be writable and path_ is taken
        // from it afterwards. ADD_FAILURE stands here because the ASSERT macros return from the
        // function with a value, which a constructor does not allow.
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // With an error_code a failed removal does not throw out of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(UsbPortPath, ParsesBusAndHubPortsOnly) {
    const std::map<std::string, std::vector<unsigned>> good = {
        {"1-2", {1, 2}}, {"1-2.3", {1, 2, 3}}, {"3-10.4.12", {3, 10, 4, 12}}};
    for (const auto& [text, numbers] : good) {
        const auto parsed = ParseUsbPortPath(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, numbers) << text;
    }
    // The refused texts include kernel names that are no device port: usb1 is a root hub and
    // 1-2:1.0 an interface. Leading zeros are refused too, so a port has one spelling; were 1-1.04
    // accepted beside 1-1.4, two texts would name the same port.
    for (const char* bad :
         {"", "1", "1-", "-2", "1-2.", "1-2..3", "1-2:1.0", "usb1", "1-2-3", "a-1", "1-2.x", " 1-2",
          "1-123456", "1-1.04", "01-2", "1-02", "1-2.00"}) {
        EXPECT_FALSE(ParseUsbPortPath(bad)) << bad;
    }
}

// Whatever order the system lists them in, the same order comes out: numeric per
// component, bus first, unknown ports last.
TEST(UsbPortPath, OrdersNumericallyPerComponentBusFirst) {
    // 1-2.9 stands before 1-2.10 because the components compare as numbers, 1-2.10 before 1-2.10.1
    // because a hub comes before what is plugged into it, and 1-10 after the whole 1-2 tree.
    const std::vector<std::string> sorted = {"1-2",      "1-2.1", "1-2.2", "1-2.9", "1-2.10",
                                             "1-2.10.1", "1-10",  "2-1",   "10-1",  ""};
    std::vector<std::string> shuffled = sorted;
    std::sort(shuffled.begin(), shuffled.end());  // text order: 1-10 before 1-2, ...
    ASSERT_NE(shuffled, sorted);
    // Only the first five entries change places, which is 120 orders instead of 3,628,800 for all
    // ten. next_permutation stops after the last order, so it has to start from the sorted text to
    // pass through all of them.
    do {
        std::vector<std::string> ordered = shuffled;
        std::sort(ordered.begin(), ordered.end(), UsbPortPathLess);
        ASSERT_EQ(ordered, sorted);
    } while (std::next_permutation(shuffled.begin(), shuffled.begin() + 5));
}

// A fake system tree as the kernel lays it out: /sys/class/tty/NAME is a link
// into the device tree, and NAME/device a link to the USB serial port (ttyUSB)
// or the USB interface (ttyACM).
class FakeSysfs {
public:
    // usbPath is the chain of hubs below the controller, and its last part is the port path to be
    // found. For ttyUSB0 at usb1/1-2/1-2.3 the terminal directory ends in
    // 1-2.3/1-2.3:1.0/ttyUSB0/tty/ttyUSB0; with acm there is no level named after the terminal
    // between the interface and tty.
    void AddTty(const std::string& name, const std::string& usbPath, bool acm = false) {
        const std::string interfaceName = fs::path(usbPath).filename().string() + ":1.0";
        const fs::path usbDevice = root() / "sys/devices/pci0000:00/0000:00:14.0" / usbPath;
        const fs::path interface = usbDevice / interfaceName;
        const fs::path device = acm ? interface : interface / name;
        const fs::path tty = device / "tty" / name;
        fs::create_directories(tty);
        fs::create_directories(root() / "sys/class/tty");
        // The link targets are relative to the directory that holds the link, so they resolve
        // inside the fake root and do not lead into the machine's own /sys.
        fs::create_symlink(fs::relative(tty, root() / "sys/class/tty"),
                           root() / "sys/class/tty" / name);
        fs::create_symlink(fs::relative(device, tty), tty / "device");
        fs::create_directories(root() / "dev");
        std::ofstream(root() / "dev" / name).put('\n');
    }
    fs::path root() const { return dir.path(); }

private:
    TempDir dir;
};

TEST(UsbPortPath, ReadsThePortOfATerminalDeviceFromSysfs) {
    FakeSysfs sys;
    sys.AddTty("ttyUSB0", "usb1/1-2/1-2.3");
    sys.AddTty("ttyUSB1", "usb1/1-2/1-2.10");
    sys.AddTty("ttyUSB7", "usb3/3-1");
    sys.AddTty("ttyACM0", "usb1/1-4/1-4.1/1-4.1.2", true);
    const std::string root = sys.root().string();
    EXPECT_EQ(UsbPortPathOfTty("/dev/ttyUSB0", root), "1-2.3");
    EXPECT_EQ(UsbPortPathOfTty("/dev/ttyUSB1", root), "1-2.10");
    EXPECT_EQ(UsbPortPathOfTty("/dev/ttyUSB7", root), "3-1");
    EXPECT_EQ(UsbPortPathOfTty("/dev/ttyACM0", root), "1-4.1.2");
    // Not on USB, or not there at all: unknown.
    fs::create_directories(sys.root() / "sys/devices/platform/serial8250/tty/ttyS0");
    // This link and the device link below both resolve, so the empty answer comes from a path
    // without a USB port in it and not from a missing entry.
    fs::create_symlink("../../devices/platform/serial8250/tty/ttyS0",
                       sys.root() / "sys/class/tty/ttyS0");
    fs::create_symlink("../../../serial8250",
                       sys.root() / "sys/devices/platform/serial8250/tty/ttyS0/device");
    EXPECT_EQ(UsbPortPathOfTty("/dev/ttyS0", root), "");
    EXPECT_EQ(UsbPortPathOfTty("/dev/ttyUSB5", root), "");
    EXPECT_EQ(UsbPortPathOfTty("", root), "");
}

TEST(UsbPortPath, TheTestRootComesFromItsVariableOnly) {
    const char* saved = std::getenv(kTestSysRootVariable);
    // Copied at once, since the setenv and unsetenv calls below may make the pointer from getenv
    // invalid.
    const std::string before = saved ? saved : "";
    ::unsetenv(kTestSysRootVariable);
    EXPECT_EQ(SystemRoot(), "");
    ::setenv(kTestSysRootVariable, "/tmp/fake-root//", 1);
    EXPECT_EQ(SystemRoot(), "/tmp/fake-root");
    // The environment belongs to the whole process, so later tests would see a changed value. A
    // variable that was not set is unset again, not left empty. The checks above are EXPECT, so a
    // failed one still reaches this.
    if (saved)
        ::setenv(kTestSysRootVariable, before.c_str(), 1);
    else
        ::unsetenv(kTestSysRootVariable);
}

// The line of each serial number, in line order.
std::vector<std::pair<int, std::string>> Lines(const std::vector<DeviceIdentity>& devices,
                                               const StationLayout& layout = {}) {
    std::vector<std::pair<int, std::string>> lines;
    // The order of NumberDevices is kept, so comparing the result also checks that it comes in
    // line order.
    for (const auto& n : NumberDevices(devices, layout))
        lines.emplace_back(n.line, devices[n.device].serial);
    return lines;
}

TEST(NumberDevices, PortOrderWhateverTheListOrder) {
    std::vector<DeviceIdentity> devices = {{"1-2.10", "A"}, {"1-2.2", "B"}, {"", "C"},
                                           {"1-2.9", "D"},  {"2-1", "E"},   {"", "B0"}};
    const std::vector<std::pair<int, std::string>> expected = {{1, "B"}, {2, "D"},  {3, "A"},
                                                               {4, "E"}, {5, "B0"}, {6, "C"}};
    std::sort(devices.begin(), devices.end(),
              [](const auto& a, const auto& b) { return a.serial < b.serial; });
    do {
        ASSERT_EQ(Lines(devices), expected);
    } while (
        std::next_permutation(devices.begin(), devices.end(),
                              [](const auto& a, const auto& b) { return a.serial < b.serial; }));
    // The places say which lines are not where a socket puts them.
    const auto numbered = NumberDevices(devices);
    ASSERT_EQ(numbered.size(), 6u);
    EXPECT_EQ(numbered[3].place, LinePlace::PortOrder);
    EXPECT_EQ(numbered[4].place, LinePlace::NoPortPath);
    EXPECT_EQ(LinePlaceNote(numbered[4].place),
              "its USB port path is unknown; numbered by serial number");
}

// Another unit in a socket takes that socket's line; no other line moves, with
// or without a station file. By serial number the others would have moved.
TEST(NumberDevices, AReplacedUnitKeepsItsLineAndTheOthersStay) {
    StationLayout pinned;
    pinned.portOfLine = {{1, "1-1.4"}, {2, "1-1.1"}, {3, "1-1.3"}, {4, "1-1.2"}};
    for (const StationLayout& layout : {StationLayout{}, pinned}) {
        const std::vector<DeviceIdentity> before = {{"1-1.1", "VB000010"},
                                                    {"1-1.2", "VB000020"},
                                                    {"1-1.3", "VB000030"},
                                                    {"1-1.4", "VB000040"}};
        std::vector<DeviceIdentity> after = before;
        after[1].serial = "VB000099";  // socket at 1-1.2 gets a new unit
        std::map<std::string, int> lineBefore, lineAfter;
        for (const auto& n : NumberDevices(before, layout))
            lineBefore[before[n.device].portPath] = n.line;
        for (const auto& n : NumberDevices(after, layout))
            lineAfter[after[n.device].portPath] = n.line;
        EXPECT_EQ(lineBefore, lineAfter);
        after[1].serial = "VB000001";  // sorts first by serial number
        // Without this a port missing from the new result would keep its old line and pass.
        lineAfter.clear();
        for (const auto& n : NumberDevices(after, layout))
            lineAfter[after[n.device].portPath] = n.line;
        EXPECT_EQ(lineBefore, lineAfter);
    }
}

TEST(NumberDevices, StationFilePinsLeavesGapsAndPutsUnknownPortsAfter) {
    StationLayout layout;
    layout.portOfLine = {{1, "1-2.3"}, {2, "1-2.1"}, {3, "1-2.2"}, {5, "1-2.4"}};
    // 1-2.2 has no programmer; 1-2.7 and 1-2.5 are not in the file; one port is unknown.
    const std::vector<DeviceIdentity> devices = {{"1-2.7", "U7"}, {"1-2.1", "P2"}, {"", "X"},
                                                 {"1-2.4", "P5"}, {"1-2.5", "U5"}, {"1-2.3", "P1"}};
    const auto numbered = NumberDevices(devices, layout);
    std::vector<std::tuple<int, std::string, LinePlace>> got;
    for (const auto& n : numbered) got.emplace_back(n.line, devices[n.device].serial, n.place);
    const std::vector<std::tuple<int, std::string, LinePlace>> expected = {
        {1, "P1", LinePlace::Pinned},       {2, "P2", LinePlace::Pinned},
        {5, "P5", LinePlace::Pinned},       {6, "U5", LinePlace::NotInStation},
        {7, "U7", LinePlace::NotInStation}, {8, "X", LinePlace::NoPortPath}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(LinePlaceNote(LinePlace::NotInStation), "its USB port is not in the station file");
    // The programmer at a pinned line leaves: no other line moves.
    std::vector<DeviceIdentity> fewer = devices;
    fewer.erase(fewer.begin() + 5);
    std::vector<std::pair<int, std::string>> lines = Lines(fewer, layout);
    EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{
                         {2, "P2"}, {5, "P5"}, {6, "U5"}, {7, "U7"}, {8, "X"}}));
}

TEST(StationLayout, ReadsWhatItWrites) {
    TempDir dir;
    const std::string path = (dir.path() / kStationFileName).string();
    // A missing file is a success with exists false and no pins, so callers can tell it from a
    // file that cannot be used.
    const base::Result<StationFile> none = ReadStationFile(path);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_FALSE(none->exists);
    EXPECT_TRUE(none->layout.empty());

    StationLayout written;
    written.portOfLine = {{1, "1-2.3"}, {2, "1-2.10"}, {8, "3-1.1.4"}};
    const base::Status wrote = WriteStationFile(path, written);
    ASSERT_TRUE(wrote) << wrote.error().Message();
    const base::Result<StationFile> read = ReadStationFile(path);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_TRUE(read->exists);
    EXPECT_EQ(read->layout.portOfLine, written.portOfLine);
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // Searched for and not compared whole, so other text around the section is allowed. The lines
    // stand in ascending order, as the map holds them.
    EXPECT_NE(text.find("[Station]\n1=1-2.3\n2=1-2.10\n8=3-1.1.4\n"), std::string::npos) << text;
}

// What an editor of any system makes of the file is read as it was meant.
TEST(StationLayout, ReadsTheFileAsAnyEditorSavesIt) {
    const std::map<int, std::string> pins = {{4, "1-1.2"}, {10, "1-1.3"}};
    const std::vector<std::pair<const char*, std::string>> meant = {
        {"LF", "[Station]\n4=1-1.2\n10=1-1.3\n"},
        {"CR LF", "; note\r\n[Station]\r\n # c\r\n 4 = 1-1.2 \r\n10=1-1.3\r\n"},
        {"CR only", "[Station]\r4=1-1.2\r10=1-1.3"},
        {"byte-order mark", "\xEF\xBB\xBF[Station]\n4=1-1.2\n10=1-1.3\n"},
        {"lower case", "[station]\n4=1-1.2\n10=1-1.3\n"},
        {"blanks in the header", "\t[ STATION ]  \n4=1-1.2\n10=1-1.3\n"},
        {"comments after names", "[Station] ; sockets\n4=1-1.2 # left\n10 = 1-1.3;right\n"},
        {"the header twice", "[Station]\n4=1-1.2\n[Station]\n10=1-1.3\n"},
    };
    for (const auto& [what, text] : meant) {
        const base::Result<StationLayout> parsed = ParseStationLayout(text);
        ASSERT_TRUE(parsed) << what << ": " << parsed.error().Message();
        EXPECT_EQ(parsed->portOfLine, pins) << what;
    }
}

TEST(StationLayout, RefusesWhatItCanNotNumberBy) {
    const std::map<std::string, std::string> bad = {
        {"[Station]\n1=1-2.3\n1=1-2.4\n", "line 3: line 1 is given twice"},
        {"[Station]\n1=1-2.3\n2=1-2.3\n", "line 3: port 1-2.3 is given to two lines"},
        {"[Station]\n0=1-2.3\n", "line 2: '0' is no line number (1 to 99)"},
        {"[Station]\n100=1-2.3\n", "line 2: '100' is no line number (1 to 99)"},
        {"[Station]\nx=1-2.3\n", "line 2: 'x' is no line number (1 to 99)"},
        {"[Station]\n1=ttyUSB0\n", "line 2: 'ttyUSB0' is no USB port path (such as 1-2.3)"},
        {"[Station]\n1=\n", "line 2: '' is no USB port path (such as 1-2.3)"},
        {"[Station]\n1-2.3\n", "line 2: expected LINE=PORT, got '1-2.3'"},
        {"[Station]\n1=1-1.04\n", "line 2: '1-1.04' is no USB port path (such as 1-2.3)"},
        {"[Station]\n+1=1-2.3\n", "line 2: '+1' is no line number (1 to 99)"},
        {"[Station]\n-1=1-2.3\n", "line 2: '-1' is no line number (1 to 99)"},
        {"; pins\n1=1-2.3\n2=1-2.4\n", "line 2: '1=1-2.3' stands before the [Station] header"},
        {"\xEF\xBB\xBF"
         "1=1-2.3\n",
         "line 1: '1=1-2.3' stands before the [Station] header"},
        {"[Station]\r1=1-2.3\r[Other]\r2=1-2.4\r",
         "line 3: unknown section [Other]; the pins stand under [Station]"},
        {"[Stations]\n1=1-2.3\n",
         "line 1: unknown section [Stations]; the pins stand under [Station]"},
        {"[Station\n1=1-2.3\n",
         "line 1: expected a section header such as [Station], got '[Station'"},
        {"[Station] x\n1=1-2.3\n",
         "line 1: expected a section header such as [Station], got '[Station] x'"},
        {"[Station]\r\n1=1-2.3\r\n\r\n2=1-2.3 ; again\r\n",
         "line 4: port 1-2.3 is given to two lines"},
    };
    for (const auto& [text, message] : bad) {
        const base::Result<StationLayout> parsed = ParseStationLayout(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind, base::ErrorKind::kBadContent) << text;
        EXPECT_EQ(parsed.error().Message(), message) << text;
    }
    TempDir dir;
    const std::string path = (dir.path() / kStationFileName).string();
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is read.
    std::ofstream(path) << "[Station]\n1=1-2.3\n2=nowhere\n";
    const base::Result<StationFile> read = ReadStationFile(path);
    ASSERT_FALSE(read);
    // Reading from a file gives path and line number as fields of their own; what then holds only
    // the reason, and StationFileSentence joins the three.
    EXPECT_EQ(read.error().file, path);
    EXPECT_EQ(read.error().line, 3u);
    EXPECT_EQ(read.error().what, "'nowhere' is no USB port path (such as 1-2.3)");
    // The operator's sentence, as kvz station and the programs show it.
    EXPECT_EQ(StationFileSentence(read.error()),
              "The station file " + path +
                  " is not understood: line 3: 'nowhere' is no USB port path (such as 1-2.3)");
    // A folder in its place is refused, not taken for no file.
    fs::remove(path);
    fs::create_directory(path);
    // On Linux a directory can be opened for reading and only the read itself fails, so a
    // successful open is no proof of a file.
    const base::Result<StationFile> folder = ReadStationFile(path);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, base::ErrorKind::kCannotOpen);
    EXPECT_NE(StationFileSentence(folder.error()).find("Can not read the station file " + path),
              std::string::npos)
        << StationFileSentence(folder.error());
    const base::Status unwritten = WriteStationFile(path, StationLayout{});
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(
        StationFileSentence(unwritten.error()).rfind("Can not write the station file " + path, 0),
        0u)
        << StationFileSentence(unwritten.error());
    fs::remove(path);
    const base::Result<StationFile> none = ReadStationFile(path);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->exists);
    EXPECT_TRUE(none->layout.portOfLine.empty());
}

// The station file chooses which programmer is which line: one another user owns,
// or that its group or others may write, is refused naming it, for reading as for
// writing; a new one is never writable by them, whatever the umask.
TEST(StationLayout, RefusesAFileOthersMayChange) {
    TempDir dir;
    const std::string path = (dir.path() / kStationFileName).string();
    StationLayout layout;
    layout.portOfLine[1] = "1-1.2";
    // With umask 002 a file created as 0666 would come out as 0664, so the 0644 below has to be
    // the writer's own doing. The old mask is put back before the first check that can leave the
    // test.
    const mode_t umask = ::umask(002);
    const base::Status written = WriteStationFile(path, layout);
    ::umask(umask);
    ASSERT_TRUE(written) << written.error().Message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const struct {
        mode_t mode;
        uid_t owner;
        const char* says;
    } cases[] = {{0664, ::geteuid(), "its group may write it (mode 0664)"},
                 {0646, ::geteuid(), "others may write it (mode 0646)"},
                 {0644, 65534, "another user owns it"}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // Giving a file away needs privileges; without them chown fails and the row is skipped.
        // The first half of the condition keeps the other rows from trying it.
        if (c.owner != ::geteuid() && ::chown(path.c_str(), c.owner, 65534) != 0) continue;
        const base::Result<StationFile> read = ReadStationFile(path);
        ASSERT_FALSE(read) << c.says;
        EXPECT_EQ(StationFileSentence(read.error()),
                  "Can not read the station file " + path + ": " + c.says);
        const base::Status rewritten = WriteStationFile(path, StationLayout{});
        ASSERT_FALSE(rewritten) << c.says;
        EXPECT_EQ(StationFileSentence(rewritten.error()),
                  "Can not write the station file " + path + ": " + c.says);
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A writer that put a new file in the old one's place would have changed the owner to the
        // test's user.
        EXPECT_EQ(st.st_uid, c.owner);
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
    }
}

// A transport of devices that only say who they are, listed in a given order.
class ListedTransport final : public Transport {
public:
    // Only a reference is kept, so the list must outlive the transport, and a change to it shows
    // at the next call.
    explicit ListedTransport(std::vector<DeviceIdentity>& devices) : devices_(devices) {}
    int GetNumDevices(uint32_t& count) override {
        count = static_cast<uint32_t>(devices_.size());
        return kBridgeSuccess;
    }
    int GetProductString(uint32_t index, std::string& text, uint32_t selector) override {
        if (index >= devices_.size()) return kBridgeDeviceNotFound;
        // Line number and line place are not answered here, so LineNumberOf has to fall back on
        // the position when it is asked about this transport directly.
        if (selector == kSerialNumber)
            text = devices_[index].serial;
        else if (selector == kPortPath)
            text = devices_[index].portPath;
        else
            return kBridgeInvalidParameter;
        return kBridgeSuccess;
    }
    int Open(uint32_t index, std::unique_ptr<Port>&) override {
        opened.push_back(devices_[index].serial);
        return kBridgeDeviceNotFound;
    }
    int SetTimeouts(uint32_t, uint32_t) override { return kBridgeSuccess; }
    std::vector<std::string> opened;

private:
    std::vector<DeviceIdentity>& devices_;
};

TEST(NumberedTransport, ListsInLineOrderAndTellsEachLine) {
    std::vector<DeviceIdentity> devices = {{"1-1.3", "C"}, {"1-1.1", "A"}, {"", "Z"}};
    auto inner = std::make_unique<ListedTransport>(devices);
    ListedTransport& listed = *inner;
    StationLayout layout;
    layout.portOfLine = {{2, "1-1.3"}, {4, "1-1.1"}};
    NumberedTransport transport(std::move(inner), layout);
    uint32_t count = 0;
    ASSERT_EQ(transport.GetNumDevices(count), kBridgeSuccess);
    ASSERT_EQ(count, 3u);
    const std::vector<std::tuple<std::string, int, std::string, std::string>> expected = {
        {"C", 2, "1-1.3", ""},
        {"A", 4, "1-1.1", ""},
        {"Z", 5, "", "its USB port path is unknown; numbered by serial number"}};
    for (uint32_t i = 0; i < count; ++i) {
        std::string serial, place;
        EXPECT_EQ(transport.GetProductString(i, serial, kSerialNumber), kBridgeSuccess);
        EXPECT_EQ(transport.GetProductString(i, place, kLinePlace), kBridgeSuccess);
        EXPECT_EQ(
            std::make_tuple(serial, LineNumberOf(transport, i), PortPathOf(transport, i), place),
            expected[i]);
        std::unique_ptr<Port> port;
        (void)transport.Open(i, port);  // the listed devices do not open; which was asked is seen
    }
    EXPECT_EQ(listed.opened, (std::vector<std::string>{"C", "A", "Z"}));
    std::string text;
    EXPECT_EQ(transport.GetProductString(3, text, kLineNumber), kBridgeDeviceNotFound);

    // A transport that numbers nothing gives the position.
    EXPECT_EQ(LineNumberOf(listed, 1), 2);

    // A station file that is not understood lists nothing and says why.
    NumberedTransport refusing(std::make_unique<ListedTransport>(devices), "not understood");
    EXPECT_NE(refusing.GetNumDevices(count), kBridgeSuccess);
    // count still held 3 from the first transport, so the failed call has to clear it.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(refusing.LastError(), "not understood");
}

}  // namespace
}  // namespace plink
