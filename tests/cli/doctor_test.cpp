// kvz doctor against a fake system tree (KVZ_TEST_SYSROOT): the built kvz in a
// process of its own, so that it starts as in the field, data folder and all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

using DoctorRun = testing_support::KvzRun;

// A file that is missing or can not be opened reads as an empty string, the same as an empty file.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// /sys, /dev, /proc, /etc and /lib of a station, as small as kvz doctor reads them.
class FakeSystem {
public:
    // root_ has no slash at its end because the paths joined to it begin with one; data_ ends in
    // one, so that a file name can follow directly.
    FakeSystem() : root_(temp_.path() + "root"), data_(temp_.path() + "data/") {
        for (const char* folder :
             {"/sys/bus/usb/devices", "/sys/bus/usb/drivers/cp210x", "/dev", "/proc/self", "/etc",
              "/lib/udev/rules.d", "/usr/bin", "/usr/share/applications"})
            fs::create_directories(root_ + folder);
        // The home folder lies beside root_, not in it. The data folder gets mode 0700 because kvz
        // doctor refuses one that its group or others may write in.
        fs::create_directories(temp_.path() + "home");
        ::mkdir(data_.c_str(), 0700);
        AddUsbDevice("usb1", "1d6b", "0002", "");  // the root hub, never a programmer
        // Not the files' owner, nor root: access comes through the group, as on a station.
        SetIdentity(4242, {::getgid()});
        // Gives uid 4242 the name that the findings print, as in "station may open it".
        Write("/etc/passwd", "station:x:4242:4242::/home/station:/bin/sh\n");
        // Station is not listed as a member of plugdev; in the good case its right comes from the
        // Groups line of /proc/self/status alone.
        SetGroupMembers("");
        Write("/lib/udev/rules.d/60-brisko-programmer.rules",
              "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"5f1e\", ATTRS{idProduct}==\"0c31\", "
              "TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"\n");
        // A file made through ofstream has no execute permission, so the mode is set afterwards.
        Write("/usr/bin/xdg-open", "#!/bin/sh\n");
        ::chmod((root_ + "/usr/bin/xdg-open").c_str(), 0755);
        // Both viewers come from this one file; without it the "no viewers" case gets a warning
        // for each.
        Write("/usr/share/applications/mimeinfo.cache",
              "[MIME Cache]\napplication/pdf=evince.desktop;\ntext/plain=mousepad.desktop;\n");
    }

    // Replaces what the file held, so a case can call SetIdentity or SetGroupMembers again to
    // override the constructor. The stream is a temporary that closes at the end of its statement,
    // so the text is written out before kvz starts. Missing parent folders are made.
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path) << text;
    }

    // An empty `serial` leaves the serial file out. The interface folder stands beside the
    // device's, not in it: port 1-1.2 gives 1-1.2 and 1-1.2:1.0. BindDriver puts its link into the
    // latter, so this must run first.
    void AddUsbDevice(const std::string& port, const std::string& vendor,
                      const std::string& product, const std::string& serial) {
        const std::string at = "/sys/bus/usb/devices/" + port;
        Write(at + "/idVendor", vendor + "\n");
        Write(at + "/idProduct", product + "\n");
        if (!serial.empty()) Write(at + "/serial", serial + "\n");
        fs::create_directories(root_ + at + ":1.0");
    }
    void BindDriver(const std::string& port, const std::string& driver) {
        // The four steps up lead from the interface folder to /sys within the fake tree. The
        // constructor makes a folder for cp210x only, so a link to usbserial_generic dangles and
        // the driver's name can be had only from the link itself.
        fs::create_symlink("../../../../bus/usb/drivers/" + driver,
                           root_ + "/sys/bus/usb/devices/" + port + ":1.0/driver");
    }
    void AddTty(const std::string& port, const std::string& tty) {
        // For port 1-1.2 and ttyUSB0 this makes 1-1.2:1.0/ttyUSB0/tty, which ties the USB port to
        // the name of its device file.
        fs::create_directories(root_ + "/sys/bus/usb/devices/" + port + ":1.0/" + tty + "/tty");
    }
    void AddNode(const std::string& tty, mode_t mode = 0660) {
        // A plain empty file stands in for the device. The mode is set by chmod, since the umask
        // would cut bits from one given at creation.
        Write("/dev/" + tty, "");
        ::chmod((root_ + "/dev/" + tty).c_str(), mode);
    }
    // A programmer as the udev rule leaves it: cp210x bound, its port and device file.
    void AddProgrammer(const std::string& port, const std::string& serial, const std::string& tty) {
        // These IDs are the ones the udev rule in the constructor matches; a device with others,
        // like the root hub, does not count as a programmer.
        AddUsbDevice(port, "5f1e", "0c31", serial);
        BindDriver(port, "cp210x");
        AddTty(port, tty);
        AddNode(tty);
    }
    // A process; `device` ("/dev/ttyUSB0") is held open on its fd 5 unless empty.
    void AddProcess(int pid, const std::string& name, const std::string& device = "") {
        const std::string at = "/proc/" + std::to_string(pid);
        Write(at + "/comm", name + "\n");
        fs::create_directories(root_ + at + "/fd");
        // Each process has a descriptor open on something that is no programmer's port, so an open
        // file alone must not count as holding one.
        fs::create_symlink("/dev/pts/3", root_ + at + "/fd/0");
        // The target is written without root_, as a real /proc shows it. Followed from here it
        // would leave the fake tree, so it has to be compared as text.
        if (!device.empty()) fs::create_symlink(device, root_ + at + "/fd/5");
    }
    // Only the status file changes; kvz still runs as the test's own user, who owns the device
    // files. `groups` must not be empty, since its first entry also fills the Gid line. With uid
    // 4242 and group 100 the file says "Uid:" with 4242 four times and "Groups:" with 100.
    void SetIdentity(uid_t uid, const std::vector<gid_t>& groups) {
        std::string list;
        for (gid_t group : groups) list += std::to_string(group) + " ";
        Write("/proc/self/status",
              "Name:\tkvz\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t" +
                  std::to_string(uid) + "\t" + std::to_string(uid) + "\nGid:\t" +
                  std::to_string(groups.front()) + "\t" + std::to_string(groups.front()) +
                  "\nGroups:\t" + list + "\n");
    }
    // The device files' group (the test's own group) is plugdev.
    void SetGroupMembers(const std::string& members) {
        // The group staff has the id that the cases without permission use, so that identity
        // belongs to a group which exists but does not own the device files.
        Write("/etc/group", "plugdev:x:" + std::to_string(::getgid()) + ":" + members +
                                "\nstaff:x:" + std::to_string(::getgid() + 4242) + ":\n");
    }
    void Remove(const std::string& path) { fs::remove(root_ + path); }
    // A FIFO at `path` under the root, or, with `inHome`, under the user's home.
    void MakeFifo(const std::string& path, bool inHome = false) {
        // mkfifo fails on a path that exists, so the old file goes first. Once the FIFO stands,
        // Write must not be used on the same path: opening it for writing would wait for a reader.
        // A failed ASSERT leaves only this method, not the test that called it.
        const std::string at = (inHome ? temp_.path() + "home" : root_) + path;
        fs::create_directories(fs::path(at).parent_path());
        fs::remove(at);
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
    }
    // `target` is taken as it is, without root_, so an absolute one leads to the real system's
    // file.
    void Link(const std::string& path, const std::string& target) {
        fs::remove(root_ + path);
        fs::create_symlink(target, root_ + path);
    }
    // An access ACL as udev's uaccess gives the user at the console: read and write
    // for `uid`, limited by `mask`. False where the file system keeps no ACLs.
    bool GrantByAcl(const std::string& tty, uint32_t uid, uint16_t mask) {
        // One entry as the kernel reads it from the attribute: two bytes of tag, two of
        // permissions and four of id, 8 bytes without padding.
        struct Entry {
            uint16_t tag, perm;
            uint32_t id;
        };
        constexpr uint32_t kNoId = 0xFFFFFFFF;
        // The second entry is the one that names a user. Its permission 6 is read (4) and write
        // (2); what counts is that value and the mask together, so a mask of 4 leaves 6 & 4 = 4,
        // read only.
        const Entry entries[] = {{0x01, 6, kNoId},
                                 {0x02, 6, uid},
                                 {0x04, 6, kNoId},
                                 {0x10, mask, kNoId},
                                 {0x20, 0, kNoId}};
        // The value is a header of 4 bytes followed by five entries of 8, 44 bytes in all.
        std::string value(4, '\0');
        value[0] = 2;  // the version, little-endian
        for (const Entry& entry : entries) {
            char bytes[8];
            std::memcpy(bytes, &entry.tag, 2);
            std::memcpy(bytes + 2, &entry.perm, 2);
            std::memcpy(bytes + 4, &entry.id, 4);
            value.append(bytes, 8);
        }
        // Failure is returned rather than asserted, so that the caller can skip the test where
        // ACLs are not kept.
        return ::setxattr((root_ + "/dev/" + tty).c_str(), "system.posix_acl_access", value.data(),
                          value.size(), 0) == 0;
    }

    DoctorRun Kvz(std::vector<std::string> args, std::vector<std::string> environment = {}) {
        // The fixed variables go in after those of the caller. ADataFolderThatIsAFileBlocks
        // depends on that order: it passes a BRISKO_DATA of its own, which must win over the one
        // added here.
        environment.insert(environment.end(),
                           {"KVZ_TEST_SYSROOT=" + root_, "BRISKO_DATA=" + data_,
                            "HOME=" + temp_.path() + "home", "PATH=/usr/bin:/bin", "LANG=C"});
        return testing_support::KvzProcess(KVZ_BINARY, std::move(args), temp_.path(), &environment);
    }

    const std::string& data() const { return data_; }

private:
    // Must stay the first member: root_ and data_ are built from its path, and members are
    // initialised in the order of their declaration.
    testing_support::TempFolder temp_;
    std::string root_;
    std::string data_;
};

// `setUp` starts from the tree the constructor leaves, which has the rule, the viewers and a
// private data folder but no programmer. `exit` is 1 as soon as one finding blocks and 0 when
// there are warnings at most.
struct Case {
    const char* name;
    std::function<void(FakeSystem&)> setUp;
    int exit;
    std::vector<std::string> lines;  // each found in the output
};

TEST(KvzDoctor, FindsWhatBlocksAStationAndTheFix) {
    // The port and serial must match the arguments of AddProgrammer and AddUsbDevice in the cases
    // below.
    const std::string first = "programmer at USB port 1-1.2 (USB serial VB0001)";
    const std::string second = "programmer at USB port 1-1.3 (USB serial VB0002)";
    const Case cases[] = {
        {"all good",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             system.AddProgrammer("1-1.3", "VB0002", "ttyUSB1");
             // An ordinary process, so that the scan of /proc has something to pass over.
             system.AddProcess(812, "bash");
         },
         0,
         {"OK    " + first + ": cp210x, /dev/ttyUSB0, station may open it, not in use\n",
          "OK    " + second + ": cp210x, /dev/ttyUSB1, station may open it, not in use\n",
          "OK    the udev rule is installed: /lib/udev/rules.d/60-brisko-programmer.rules\n",
          "OK    neither ModemManager nor brltty is running\n", "products\n",
          "OK    PDF viewer for Help: evince.desktop\n",
          "OK    text viewer for Log: mousepad.desktop\n", "Nothing blocks work"}},
        {"no programmer",
         [](FakeSystem&) {},
         1,
         {"BLOCK no programmer (USB 5f1e:0c31) is plugged in\n",
          "      fix: plug one in and check its cable", "1 finding blocks work"}},
        {"driver not bound",
         [](FakeSystem& system) {
             // Without BindDriver, AddTty and AddNode the device is there but nothing drives it.
             // The second programmer must still be reported as good, so one finding does not hide
             // the other.
             system.AddUsbDevice("1-1.2", "5f1e", "0c31", "VB0001");
             system.AddProgrammer("1-1.3", "VB0002", "ttyUSB0");
         },
         1,
         {"BLOCK " + first + ": no serial driver is bound to it\n      fix: sudo modprobe cp210x",
          "OK    " + second + ": cp210x, /dev/ttyUSB0"}},
        {"a driver that can not drive the lines",
         [](FakeSystem& system) {
             // There is no AddNode here, so the device file is missing too, yet the finding
             // expected is the one about the driver.
             system.AddUsbDevice("1-1.2", "5f1e", "0c31", "VB0001");
             system.BindDriver("1-1.2", "usbserial_generic");
             system.AddTty("1-1.2", "ttyUSB0");
         },
         1,
         {"BLOCK " + first +
          ": bound to usbserial_generic, which can not set 1000000 baud or drive the handshake "
          "lines\n      fix: echo 1-1.2:1.0 | sudo tee "
          "/sys/bus/usb/drivers/usbserial_generic/unbind"}},
        {"no device file",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             // Only the file in /dev goes; /sys still names ttyUSB0, which is how the finding can
             // tell what is missing.
             system.Remove("/dev/ttyUSB0");
         },
         1,
         {"BLOCK " + first + ": /dev/ttyUSB0 does not exist\n"}},
        {"no permission",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             // This is the id of staff. With mode 0660 a user who is neither owner nor in plugdev
             // has no access at all.
             system.SetIdentity(4242, {::getgid() + 4242});
         },
         1,
         {"BLOCK " + first + ": station may not open /dev/ttyUSB0 (-rw-rw---- plugdev)\n",
          "      fix: add yourself to group plugdev: sudo usermod -aG plugdev station, then log "
          "out and in again\n"}},
        {"in the group, but not in this session",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             system.SetIdentity(4242, {::getgid() + 4242});
             // The session's groups are those of the case before, but /etc/group now lists
             // station. The advice must change from joining the group to logging in again.
             system.SetGroupMembers("admin,station");
         },
         1,
         {"may not open /dev/ttyUSB0",
          "      fix: you are in group plugdev, but this login session is not yet: log out and "
          "in again\n"}},
        {"rule missing",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             system.Remove("/lib/udev/rules.d/60-brisko-programmer.rules");
             // A rule of someone else's is not the programmers' rule.
             system.Write("/etc/udev/rules.d/70-other.rules", "ATTRS{idVendor}==\"0403\"\n");
         },
         0,
         {"WARN  the udev rule for the programmers is not installed",
          "      fix: install the udev rule: sudo cp packaging/60-brisko-programmer.rules "
          "/etc/udev/rules.d/",
          "Nothing blocks work ("}},
        {"rule masked by an empty file of the same name in /etc",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             // In udev a file in /etc replaces the one of the same name in /lib, so the rule still
             // lying in /lib no longer counts.
             system.Write("/etc/udev/rules.d/60-brisko-programmer.rules", "");
         },
         0,
         {"WARN  the udev rule for the programmers is not installed"}},
        {"ModemManager running without the rule",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             system.Remove("/lib/udev/rules.d/60-brisko-programmer.rules");
             // Neither process holds a port; the name alone brings the warning, and a warning
             // leaves the exit code at 0.
             system.AddProcess(700, "ModemManager");
             system.AddProcess(701, "brltty");
         },
         0,
         {"WARN  ModemManager is running: it probes new serial ports and may hold a programmer's "
          "port\n",
          "or sudo systemctl disable --now ModemManager\n",
          "WARN  brltty is running: it claims some USB serial ports as braille displays\n"}},
        {"ModemManager running with the rule",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             // The same process as in the case before, but the rule is in place, so the line turns
             // from WARN to OK.
             system.AddProcess(700, "ModemManager");
         },
         0,
         {"OK    ModemManager is running; the udev rule tells it to leave the programmers "
          "alone\n"}},
        {"port held by a process",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             system.AddProgrammer("1-1.3", "VB0002", "ttyUSB1");
             // The holder has only ttyUSB1 open, so the first programmer must stay OK.
             system.AddProcess(4711, "minicom", "/dev/ttyUSB1");
         },
         1,
         {"OK    " + first + ": cp210x, /dev/ttyUSB0",
          "BLOCK " + second +
              ": /dev/ttyUSB1 is held by pid 4711 (minicom)\n      fix: close that program; if "
              "it hangs: kill 4711\n"}},
        {"data folder not private",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             ::chmod(system.data().c_str(), 0777);
         },
         1,
         {"is refused: others may write in it (mode 0777); it holds the ID codes\n"}},
        {"data folder its group may write",
         [](FakeSystem& system) {
             // The setgid bit in 02770 must show in the message, which prints the mode as 2770.
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             ::chmod(system.data().c_str(), 02770);
         },
         1,
         {"is refused: its group may write in it (mode 2770); it holds the ID codes\n"}},
        {"no viewers",
         [](FakeSystem& system) {
             system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
             system.Remove("/usr/share/applications/mimeinfo.cache");
         },
         0,
         {"WARN  no PDF viewer for Help (application/pdf)\n",
          "WARN  no text viewer for Log (text/plain)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a tree of its own, so nothing that one case removes or adds reaches the
        // next.
        FakeSystem system;
        c.setUp(system);
        const DoctorRun run = system.Kvz({"doctor"});
        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        for (const auto& line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n--- in ---\n" << run.out;
        // Findings belong on standard output, even when they block; standard error stays empty.
        EXPECT_EQ(run.err, "");
    }
}

// The user at a desktop gets the port through an ACL, not through its group.
TEST(KvzDoctor, AnAccessAclGivesTheUserAtTheConsoleThePort) {
    for (const uint16_t mask : {uint16_t{6}, uint16_t{4}}) {
        SCOPED_TRACE(mask == 6 ? "read and write" : "a mask without write");
        FakeSystem system;
        system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
        // Takes station out of plugdev, so that the ACL is the only way to the port.
        system.SetIdentity(4242, {::getgid() + 4242});
        // Must follow AddProgrammer: the attribute needs the file to exist, and a later chmod
        // would rewrite the ACL's mask. The skip ends the whole test, not just this round.
        if (!system.GrantByAcl("ttyUSB0", 4242, mask)) GTEST_SKIP() << "no ACLs in the temp folder";
        const DoctorRun run = system.Kvz({"doctor"});
        EXPECT_EQ(run.exit, mask == 6 ? 0 : 1) << run.out;
        const std::string line =
            mask == 6 ? "station may open it, not in use\n" : "station may not open /dev/ttyUSB0";
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
}

// The programs do not start with a trace file others may write; kvz doctor
// still runs and says so.
TEST(KvzDoctor, TellsWhetherTheTraceFileIsAccepted) {
    FakeSystem system;
    system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
    const std::string trace = system.data() + "trace.txt";
    // The file does not exist yet and its folder is private, so it is accepted; the check must
    // only announce the file, not make it.
    const DoctorRun fresh = system.Kvz({"doctor"}, {"BRISKO_TRACE=" + trace});
    EXPECT_EQ(fresh.exit, 0) << fresh.out;
    EXPECT_NE(fresh.out.find("OK    BRISKO_TRACE: " + trace +
                             " will be made (owner only); it holds the ID code\n"),
              std::string::npos)
        << fresh.out;
    EXPECT_FALSE(std::filesystem::exists(trace));

    // chmod sets the mode whatever the umask is, so others can write in the file for certain.
    std::ofstream(trace) << "- BridgeGetNumDevices => 0 1\n";
    ::chmod(trace.c_str(), 0666);
    const DoctorRun refused = system.Kvz({"doctor"}, {"BRISKO_TRACE=" + trace});
    EXPECT_EQ(refused.exit, 1) << refused.out;
    EXPECT_NE(refused.out.find("BLOCK Refused the trace file " + trace +
                               " (BRISKO_TRACE): others may write in it (mode 0666)."),
              std::string::npos)
        << refused.out;
    // The refused file must be left as it was, neither emptied nor added to.
    EXPECT_EQ(ReadWhole(trace), "- BridgeGetNumDevices => 0 1\n");
}

TEST(KvzDoctor, JsonGivesEachCheckWithItsStatusAndFix) {
    FakeSystem system;
    system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
    system.AddProcess(4711, "minicom", "/dev/ttyUSB0");
    const DoctorRun run = system.Kvz({"doctor", "--json"});
    EXPECT_EQ(run.exit, 1) << run.err;
    // rfind with position 0 matches only at the start of the output. The text stops before the
    // number of warnings, which is left open.
    EXPECT_EQ(run.out.rfind("{\"ok\": false, \"blocking\": 1, \"warnings\": ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("{\"check\": \"in-use\", \"status\": \"block\", \"text\": \"programmer "
                           "at USB port 1-1.2 (USB serial VB0001): /dev/ttyUSB0 is held by pid "
                           "4711 (minicom)\", \"fix\": \"close that program; if it hangs: kill "
                           "4711\"}"),
              std::string::npos)
        << run.out;
    // The closing brace right after the text shows that a check which passes carries no "fix" key.
    EXPECT_NE(run.out.find("{\"check\": \"udev-rule\", \"status\": \"ok\", \"text\": \"the udev "
                           "rule is installed: /lib/udev/rules.d/60-brisko-programmer.rules\"}"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 3), "]}\n");
}

// Whatever stands in place of a file it reads, kvz doctor ends, bounded, with
// the findings the other files give.
TEST(KvzDoctor, FilesThatAreNoFilesNeitherHangNorCrashIt) {
    FakeSystem system;
    system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
    // A group id no system has, before the group of the device files.
    system.Write("/etc/group", "huge:x:99999999999999999999:station\nplugdev:x:" +
                                   std::to_string(::getgid()) + ":\n");
    // This device has no driver bound, which would block if it were recognised as a programmer.
    system.AddUsbDevice("1-1.3", "5f1e", "0c31", "VB0002");
    // Opening a FIFO that nobody writes to waits without end, so a plain read would hang here. As
    // the vendor can not be read, the device must drop out of the report, which the search for
    // 1-1.3 below checks.
    system.MakeFifo("/sys/bus/usb/devices/1-1.3/idVendor");
    system.MakeFifo("/etc/udev/rules.d/99-local.rules");
    system.AddProcess(77, "ModemManager");
    // With its comm unreadable the process has no name, so the report says that ModemManager is
    // not running.
    system.MakeFifo("/proc/77/comm");
    system.MakeFifo("/.config/mimeapps.list", true);
    // /dev/zero never ends, so reading to the end of the file would never finish. The PDF viewer
    // must still be found through mimeinfo.cache.
    system.Link("/usr/share/applications/mimeapps.list", "/dev/zero");
    const DoctorRun run = system.Kvz({"doctor"});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    for (const char* line :
         {"OK    programmer at USB port 1-1.2 (USB serial VB0001): cp210x, /dev/ttyUSB0, station "
          "may open it, not in use\n",
          "OK    the udev rule is installed: /lib/udev/rules.d/60-brisko-programmer.rules\n",
          "OK    neither ModemManager nor brltty is running\n",
          "OK    PDF viewer for Help: evince.desktop\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n--- in ---\n" << run.out;
    EXPECT_EQ(run.out.find("1-1.3"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(KvzDoctor, ADataFolderThatIsAFileBlocks) {
    FakeSystem system;
    system.AddProgrammer("1-1.2", "VB0001", "ttyUSB0");
    const std::string file = system.data() + "plain";
    std::ofstream(file) << "not a folder\n";
    // The file itself, the file named like a folder, and a folder below it. All three begin with
    // the same path, so one search text fits them all.
    for (const std::string& data : {file, file + "/", file + "/inner/"}) {
        SCOPED_TRACE(data);
        const DoctorRun run = system.Kvz({"doctor"}, {"BRISKO_DATA=" + data});
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("BLOCK data folder " + file), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("OK    data folder"), std::string::npos) << run.out;
    }
}

TEST(KvzDoctor, TakesNoArguments) {
    FakeSystem system;
    const DoctorRun run = system.Kvz({"doctor", "extra"});
    // A tree without a programmer would give 1, so 2 shows that the argument was refused rather
    // than the station checked.
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("kvz doctor: unexpected argument extra"), std::string::npos) << run.err;
}

}  // namespace
