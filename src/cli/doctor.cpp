/*
 * Turns the state of the machine and its configured paths into an ordered list of findings, with a
 * remedy attached to what is wrong. Small readers at the top fetch text, folder listings and link
 * targets, and give an empty result when something is absent, so the checks treat missing and
 * unreadable alike. Above them, parsers build the user's identity, the groups, the running
 * processes, the installed rule and the plugged-in programmers. The check functions share no state
 * beyond the list they append to. Diagnose looks up the udev rule first, because the advice for a
 * programmer depends on whether that rule is installed.
 */
#include "cli/doctor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "base/desktop_viewers.h"
#include "base/ownership.h"
#include "base/safe_file.h"
#include "formats/mcu_file.h"
#include "link/trace_transport.h"
#include "operations/console_state.h"

namespace cli {
namespace {

// Cuts blanks and line ends from the end only, since sysfs and procfs values end in a newline:
// "cp210x\n" becomes "cp210x". Text of nothing but blanks becomes empty, and leading blanks stay.
std::string Trimmed(std::string text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// More than any sysfs attribute, group file or file association list holds.
constexpr size_t kReadLimit = size_t{1} << 20;

// A small file of sysfs, procfs, /etc or the user's associations, up to
// kReadLimit bytes; empty when it is not a regular file or can not be read.
// Anything may stand in a file's place: a FIFO is not waited on, a device
// (a link to /dev/zero, a programmer's port) is never opened.
std::string ReadSmall(const std::string& path) {
    return base::ReadSmallRegularFile(path, kReadLimit);
}

// A user or group id as the system writes it; false for anything else, an id
// too large for the system's type among them.
bool ParseId(std::string_view text, uint32_t& id) {
    // from_chars takes no sign or leading blank for an unsigned type and reports overflow, so "-1"
    // and "4294967296" both fail. "1000x" parses as 1000 but stops at the x, which the comparison
    // with end rejects. Use id only after true, as a rejected text may already have changed it.
    const char* end = text.data() + text.size();
    const auto [at, fault] = std::from_chars(text.data(), end, id);
    return !text.empty() && fault == std::errc() && at == end;
}

// Sorted, because readdir gives no fixed order and the findings should come out the same on each
// run. A folder that can not be opened gives an empty list, not an error.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// readlink writes no terminating zero, so the string is built from the returned size. A path that
// is missing or not a link gives "", which callers read as "nothing linked".
std::string LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<size_t>(size)) : "";
}

// Without a '/' find_last_of gives npos, and npos + 1 wraps to 0, so the whole text comes back. An
// empty path stays empty, which is how an interface without a driver link ends up with an empty
// driver name.
std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Tells the process folders of /proc, such as "812", from its other entries, such as "self" or
// "meminfo".
bool IsNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;

    // The primary group is compared separately because the supplementary list need not contain it.
    bool InGroup(gid_t group) const {
        return group == gid || std::find(groups.begin(), groups.end(), group) != groups.end();
    }
};

struct GroupEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

// Reads lines of the form name:password:gid:member,member. Passwords are passed over, and a line
// without a numeric id in its third field is skipped.
std::vector<GroupEntry> ReadGroups(const base::SystemRoot& root) {
    std::vector<GroupEntry> groups;
    std::istringstream lines(ReadSmall(root.Path("/etc/group")));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
        uint32_t gid = 0;
        if (fields.size() < 3 || !ParseId(fields[2], gid)) continue;
        GroupEntry entry{fields[0], static_cast<gid_t>(gid), {}};
        // getline yields no field after a final ':', so "plugdev:x:46:" has three fields and a
        // group without listed members is still kept.
        if (fields.size() > 3) {
            std::istringstream members(fields[3]);
            for (std::string member; std::getline(members, member, ',');)
                entry.members.push_back(member);
        }
        groups.push_back(std::move(entry));
    }
    return groups;
}

// The identity the kernel checks an open against: the effective ids and the
// supplementary groups of this process, as /proc/self/status gives them.
Identity ReadIdentity(const base::SystemRoot& root) {
    Identity who;
    // These values hold when the status file can not be read or lacks a line. Otherwise the file
    // under the root replaces them, so a prepared root can describe another user.
    who.uid = ::geteuid();
    who.gid = ::getegid();
    std::istringstream lines(ReadSmall(root.Path("/proc/self/status")));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key, real, effective;
        fields >> key;
        uint32_t id = 0;
        // The line lists the real, effective, saved and filesystem ids in that order. The second
        // number is the one wanted: "Uid: 1000 0 0 0" gives 0.
        if (key == "Uid:" && (fields >> real >> effective) && ParseId(effective, id))
            who.uid = static_cast<uid_t>(id);
        if (key == "Gid:" && (fields >> real >> effective) && ParseId(effective, id))
            who.gid = static_cast<gid_t>(id);
        if (key == "Groups:") {
            who.groups.clear();
            for (std::string group; fields >> group;)
                if (ParseId(group, id)) who.groups.push_back(static_cast<gid_t>(id));
        }
    }
    // Must come after the status file, since the uid found there selects the line. The first line
    // with that uid gives the name.
    std::istringstream users(ReadSmall(root.Path("/etc/passwd")));
    for (std::string line; std::getline(users, line);) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        const size_t third = line.find(':', second + 1);
        if (third == std::string::npos) continue;
        if (line.substr(second + 1, third - second - 1) == std::to_string(who.uid)) {
            who.name = line.substr(0, first);
            break;
        }
    }
    // The name goes into messages and suggested commands, so it is never left empty.
    if (who.name.empty()) who.name = "uid " + std::to_string(who.uid);
    return who;
}

// Falls back to the number, so a group missing from the group file can still be shown.
std::string GroupName(const std::vector<GroupEntry>& groups, gid_t gid) {
    for (const auto& group : groups)
        if (group.gid == gid) return group.name;
    return std::to_string(gid);
}

// Read and write for `who` by the owner, group and other bits and, where the
// node has one, its access ACL (udev's uaccess grants the seat's user that way).
bool MayReadWrite(const struct stat& st, const std::string& path, const Identity& who) {
    constexpr unsigned kReadWrite = 6;
    if (who.uid == 0) return true;
    // For the owner the owner bits alone decide, as in the kernel: with mode 0060 the owner is
    // refused even when in the group. Each class shifts its three bits down and needs both read
    // (4) and write (2), which make 6.
    if (st.st_uid == who.uid) return ((st.st_mode >> 6) & kReadWrite) == kReadWrite;
    unsigned char acl[1024];
    // A negative size means no ACL could be read, and the plain mode bits further down decide.
    // When there is an ACL, the group bits of st_mode show its mask and not the group's own
    // rights, so the entries must be used instead.
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (size > 4) {
        // Version word, then entries of tag (16 bits), permissions (16), id (32).
        enum : uint16_t {
            kUser = 0x02,
            kGroupObj = 0x04,
            kGroup = 0x08,
            kMask = 0x10,
            kOther = 0x20
        };
        struct Entry {
            uint16_t tag, perm;
            uint32_t id;
        };
        std::vector<Entry> entries;
        // Takes whole entries only: 44 bytes are the 4-byte version and five entries of 8. The
        // fields are copied out with memcpy because the byte buffer promises no alignment for
        // wider types.
        for (size_t at = 4; at + 8 <= static_cast<size_t>(size); at += 8) {
            Entry entry{};
            std::memcpy(&entry.tag, acl + at, 2);
            std::memcpy(&entry.perm, acl + at + 2, 2);
            std::memcpy(&entry.id, acl + at + 4, 4);
            entries.push_back(entry);
        }
        // Mask and other are collected in a pass of their own, because the passes below need the
        // mask whatever the order of entries. Without a mask entry nothing is masked, hence 7.
        unsigned mask = 7, other = 0;
        for (const auto& entry : entries) {
            if (entry.tag == kMask) mask = entry.perm;
            if (entry.tag == kOther) other = entry.perm;
        }
        // An entry naming this user settles the answer at once, before any group is looked at.
        // With permissions 6 and mask 6 access is granted; with mask 4 only reading is left and it
        // is refused.
        for (const auto& entry : entries)
            if (entry.tag == kUser && entry.id == who.uid)
                return (entry.perm & mask & kReadWrite) == kReadWrite;
        // One matching group entry with both rights is enough, so the search goes on after a
        // weaker one. The rights are not added up: a read-only entry and a write-only entry
        // together do not grant both.
        bool groupMatched = false;
        for (const auto& entry : entries) {
            const bool matches = (entry.tag == kGroupObj && who.InGroup(st.st_gid)) ||
                                 (entry.tag == kGroup && who.InGroup(entry.id));
            if (!matches) continue;
            groupMatched = true;
            if ((entry.perm & mask & kReadWrite) == kReadWrite) return true;
        }
        // Once a group has matched, the rights of others no longer count, even if they are wider.
        if (groupMatched) return false;
        return (other & kReadWrite) == kReadWrite;
    }
    // Same order without an ACL: a member of the node's group is judged by the group bits and
    // never falls through to the bits for others.
    if (who.InGroup(st.st_gid)) return ((st.st_mode >> 3) & kReadWrite) == kReadWrite;
    return (st.st_mode & kReadWrite) == kReadWrite;
}

// Gives the form ls uses, to be shown in the access finding. 0400 shifted right by the letter's
// place selects each bit in turn: a character device with mode 0660 gives "crw-rw----".
std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

struct Process {
    std::string pid, name;
};

// The keys of holders are paths as the processes see them, such as "/dev/ttyUSB0", without the
// root in front. names covers the processes whose comm could be read, whether or not they hold a
// device.
struct ProcessScan {
    std::map<std::string, std::vector<Process>> holders;  // device path -> processes
    std::set<std::string> names;
    int hidden = 0;  // processes whose open files could not be looked into
};

// Serves two checks in one pass: who holds a programmer's port, and whether certain services run.
// A process may end while it is looked at; its reads then come back empty or its folder fails to
// open, and the scan moves on.
ProcessScan ScanProcesses(const base::SystemRoot& root, const std::set<std::string>& devices) {
    ProcessScan scan;
    const std::string proc = root.Path("/proc");
    for (const auto& pid : Entries(proc)) {
        if (!IsNumber(pid)) continue;
        const std::string name = Trimmed(ReadSmall(proc + "/" + pid + "/comm"));
        if (!name.empty()) scan.names.insert(name);
        // Names are still wanted when there is no port to look for, but the descriptor folders are
        // not. hidden therefore stays 0 in that case.
        if (devices.empty()) continue;
        const std::string fds = proc + "/" + pid + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) {
            // Only a denied folder is counted. Other failures, such as a process that has just
            // ended, leave no doubt worth reporting.
            if (errno == EACCES) ++scan.hidden;
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            // The entries "." and ".." need no test here: they are not links, so their target is
            // empty, and no device path is empty.
            const std::string target = LinkTarget(fds + "/" + entry->d_name);
            if (devices.count(target)) scan.holders[target].push_back({pid, name});
        }
        ::closedir(dir);
    }
    return scan;
}

struct RuleSearch {
    std::string installed;  // the file that holds the programmer's rule; empty: none
};

// udev reads a name from the first of these folders that has it: a file in /etc
// masks the packaged one of the same name.
RuleSearch FindRule(const base::SystemRoot& root) {
    RuleSearch found;
    std::set<std::string> seen;
    for (const char* folder :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
        for (const auto& name : Entries(root.Path(folder))) {
            // The length is tested first because size() - 6 would wrap around for a shorter name.
            if (name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0) continue;
            // A name is recorded before its content is read, so an empty file in /etc hides the
            // packaged rule here just as it does for udev.
            if (!seen.insert(name).second) continue;
            std::string text = ReadSmall(root.Path(std::string(folder) + "/" + name));
            // The ids searched for are written in lower case, while a rule may spell the hex
            // digits either way. The unsigned char parameter keeps tolower defined for bytes above
            // 127.
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (found.installed.empty() && text.find(kProgrammerVendor) != std::string::npos &&
                text.find(kProgrammerProduct) != std::string::npos)
                found.installed = std::string(folder) + "/" + name;
        }
    }
    return found;
}

// An empty driver means that no interface is bound, and an empty tty that no serial port was
// found. interface is the full name, such as "1-1.2:1.0", which the unbind command needs.
struct Programmer {
    std::string port;  // the USB port path, "1-1.2"
    std::string serial;
    std::string interface, driver, tty;
};

// The folder lists devices ("1-1.2") and their interfaces ("1-1.2:1.0") side by side. The outer
// loop picks devices by vendor and product id, and the inner one goes through the same names again
// for the interfaces of each.
std::vector<Programmer> FindProgrammers(const base::SystemRoot& root) {
    std::vector<Programmer> found;
    const std::string devices = root.Path("/sys/bus/usb/devices");
    const std::vector<std::string> names = Entries(devices);
    for (const auto& name : names) {
        if (name.find(':') != std::string::npos) continue;  // an interface
        const std::string folder = devices + "/" + name + "/";
        if (Trimmed(ReadSmall(folder + "idVendor")) != kProgrammerVendor ||
            Trimmed(ReadSmall(folder + "idProduct")) != kProgrammerProduct)
            continue;
        Programmer programmer{name, Trimmed(ReadSmall(folder + "serial")), "", "", ""};
        for (const auto& interface : names) {
            // The colon belongs to the prefix: without it device "1-1" would also claim
            // "1-1.2:1.0", an interface of a device behind it.
            if (interface.rfind(name + ":", 0) != 0) continue;
            const std::string at = devices + "/" + interface;
            const std::string driver = BaseName(LinkTarget(at + "/driver"));
            // The first interface is taken provisionally and gives way only to one with a driver.
            // If 1-1.2:1.0 is unbound and 1-1.2:1.1 is bound, the second is kept, and later ones
            // do not replace it.
            if (programmer.interface.empty() || (programmer.driver.empty() && !driver.empty())) {
                programmer.interface = interface;
                programmer.driver = driver;
            }
            // usb-serial puts its port beside the interface's files, cdc-acm under tty/.
            for (const auto& entry : Entries(at))
                if (entry.rfind("ttyUSB", 0) == 0) programmer.tty = entry;
            // Only fills a gap: a ttyUSB name found beside the interface's files wins over what
            // tty/ lists.
            for (const auto& entry : Entries(at + "/tty"))
                if (programmer.tty.empty()) programmer.tty = entry;
        }
        found.push_back(std::move(programmer));
    }
    return found;
}

Finding Ok(const std::string& check, const std::string& text) {
    return {Severity::Ok, check, text, ""};
}

const char* kRuleFix =
    "install the udev rule: sudo cp packaging/60-brisko-programmer.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload && sudo udevadm trigger (the package installs it as "
    "/usr/lib/udev/rules.d/60-brisko-programmer.rules), then plug the programmer in again";

// Call only after MayReadWrite has refused, since the advice takes the refusal for granted. When
// the group bits grant read and write, joining the group is the remedy; when they do not,
// membership would change nothing and the rule has to set the rights.
std::string AccessFix(const struct stat& st, const Identity& who,
                      const std::vector<GroupEntry>& groups, bool ruleInstalled) {
    const std::string group = GroupName(groups, st.st_gid);
    const bool groupMayUse = ((st.st_mode >> 3) & 6) == 6;
    if (groupMayUse) {
        for (const auto& entry : groups) {
            if (entry.gid != st.st_gid) continue;
            // The group file already lists the user, yet access was refused. A process keeps the
            // groups it got at login, so a recent change shows only in a new session.
            if (std::find(entry.members.begin(), entry.members.end(), who.name) !=
                entry.members.end())
                return "you are in group " + group +
                       ", but this login session is not yet: log out and in again";
        }
        return "add yourself to group " + group + ": sudo usermod -aG " + group + " " + who.name +
               ", then log out and in again" +
               (ruleInstalled ? "" : std::string("; or ") + kRuleFix);
    }
    if (!ruleInstalled) return kRuleFix;
    return "the udev rule did not apply to this port (it gives the port to group plugdev and to "
           "the user at the console): sudo udevadm trigger, or plug the programmer in again";
}

// Gives one finding per programmer. The tests run from cause to effect: driver, port, device file,
// rights, holder. Each failure ends the examination of that programmer, because the later tests
// would only report its consequences.
void CheckProgrammers(const DoctorInputs& in, bool ruleInstalled, std::vector<Finding>& out) {
    const std::vector<Programmer> programmers = FindProgrammers(in.root);
    // No early return here: the services that claim ports are still worth reporting, so the
    // process scan below runs with an empty device set.
    if (programmers.empty()) {
        out.push_back({Severity::Block, "programmer",
                       std::string("no programmer (USB ") + kProgrammerVendor + ":" +
                           kProgrammerProduct + ") is plugged in",
                       std::string("plug one in and check its cable and the hub's power; "
                                   "lsusb -d ") +
                           kProgrammerVendor + ":" + kProgrammerProduct + " lists it"});
    }
    // Built without the root, because the links in /proc name the plain device path. The scan is
    // done once for all ports, not once per programmer.
    std::set<std::string> devices;
    for (const auto& p : programmers)
        if (!p.tty.empty()) devices.insert("/dev/" + p.tty);
    const ProcessScan scan = ScanProcesses(in.root, devices);
    const Identity who = ReadIdentity(in.root);
    const std::vector<GroupEntry> groups = ReadGroups(in.root);

    for (const auto& p : programmers) {
        const std::string name = "programmer at USB port " + p.port +
                                 (p.serial.empty() ? "" : " (USB serial " + p.serial + ")");
        if (p.driver.empty()) {
            out.push_back({Severity::Block, "driver", name + ": no serial driver is bound to it",
                           ruleInstalled
                               ? "sudo modprobe cp210x, then plug the programmer in again (the "
                                 "udev rule binds cp210x when it is plugged in)"
                               : kRuleFix});
            continue;
        }
        // Unbinding works on the interface name and not on the USB port, so the command writes
        // p.interface to the driver that holds it. Binding to cp210x is then left to the next
        // plug-in.
        if (p.driver != "cp210x") {
            out.push_back({Severity::Block, "driver",
                           name + ": bound to " + p.driver +
                               ", which can not set 1000000 baud or drive the handshake lines",
                           "echo " + p.interface + " | sudo tee /sys/bus/usb/drivers/" + p.driver +
                               "/unbind, then " +
                               (ruleInstalled ? "plug the programmer in again (the udev rule "
                                                "binds cp210x)"
                                              : kRuleFix)});
            continue;
        }
        if (p.tty.empty()) {
            out.push_back({Severity::Block, "tty", name + ": cp210x made no serial port for it",
                           "plug it in again; sudo dmesg | tail tells why the port was refused"});
            continue;
        }
        const std::string device = "/dev/" + p.tty;
        // The node is looked up under the root, while messages and the holder lookup use the plain
        // device path.
        const std::string node = in.root.Path(device);
        struct stat st {};
        if (::stat(node.c_str(), &st) != 0) {
            out.push_back({Severity::Block, "tty", name + ": " + device + " does not exist",
                           "udev did not make the device file: udevadm monitor shows what "
                           "happens when you plug it in again"});
            continue;
        }
        // The rights are worked out from the node's attributes and not by trying an open, since
        // opening the port would reach the programmer.
        if (!MayReadWrite(st, node, who)) {
            out.push_back({Severity::Block, "access",
                           name + ": " + who.name + " may not open " + device + " (" +
                               ModeText(st.st_mode) + " " + GroupName(groups, st.st_gid) + ")",
                           AccessFix(st, who, groups, ruleInstalled)});
            continue;
        }
        const auto held = scan.holders.find(device);
        if (held != scan.holders.end()) {
            std::string holders;
            std::string pids;
            // Each pid is added with a blank before it, so the list can follow the word kill
            // directly: holders 812 and 901 give "kill 812 901".
            for (const auto& process : held->second) {
                holders += (holders.empty() ? "" : ", ") + std::string("pid ") + process.pid +
                           " (" + process.name + ")";
                pids += " " + process.pid;
            }
            out.push_back({Severity::Block, "in-use",
                           name + ": " + device + " is held by " + holders,
                           "close that program; if it hangs: kill" + pids});
            continue;
        }
        out.push_back(Ok(
            "programmer",
            name + ": cp210x, " + device + ", " + who.name + " may open it, " +
                (scan.hidden == 0 ? std::string("not in use")
                                  : "no process of yours holds it (" + std::to_string(scan.hidden) +
                                        " processes of other users not looked into)")));
    }

    // The installed rule turns this from a warning into an Ok. brltty below gets its warning
    // either way, as its remedy does not depend on the rule.
    const bool modemManager = scan.names.count("ModemManager") != 0;
    if (modemManager && !ruleInstalled) {
        out.push_back({Severity::Warn, "modem-manager",
                       "ModemManager is running: it probes new serial ports and may hold a "
                       "programmer's port",
                       std::string(kRuleFix) +
                           " (the rule tells ModemManager to leave the programmers alone), or "
                           "sudo systemctl disable --now ModemManager"});
    } else if (modemManager) {
        out.push_back(Ok("modem-manager",
                         "ModemManager is running; the udev rule tells it to leave the "
                         "programmers alone"));
    }
    if (scan.names.count("brltty")) {
        out.push_back({Severity::Warn, "brltty",
                       "brltty is running: it claims some USB serial ports as braille displays",
                       "if a programmer's port disappears right after it is plugged in, "
                       "sudo apt remove brltty (or sudo systemctl mask brltty-udev brltty)"});
    }
    if (!modemManager && !scan.names.count("brltty"))
        out.push_back(Ok("port-claimers", "neither ModemManager nor brltty is running"));
}

// A warning and not a block, because a programmer may work without the rule, for instance when its
// driver was loaded by hand. If it does not work, CheckProgrammers reports the block.
void CheckRule(const DoctorInputs& in, const RuleSearch& rule, std::vector<Finding>& out) {
    if (!rule.installed.empty()) {
        out.push_back(Ok("udev-rule", "the udev rule is installed: " + rule.installed));
        return;
    }
    std::string fix = kRuleFix;
    // The file exists where it was installed, but FindRule did not find a rule in udev's folders.
    // The remedy then copies that very file and not the one in the packaging folder.
    if (!in.installedRule.empty() && Exists(in.installedRule))
        fix = "udev does not read " + in.installedRule + ": sudo cp '" + in.installedRule +
              "' /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";
    out.push_back({Severity::Warn, "udev-rule",
                   "the udev rule for the programmers is not installed: a programmer plugged in "
                   "gets no driver, or a port only root may open",
                   fix});
}

// Goes from missing, through wrong type and not writable, to not private, and stops at the first
// problem. The files inside are looked at only when the folder itself passes.
void CheckDataFolder(const DoctorInputs& in, std::vector<Finding>& out) {
    const std::string& folder = in.dataFolder;
    const std::string useOther =
        "set BRISKO_DATA to a folder of your own that only you may write in";
    // Looked at without its trailing '/': a file in its place is not a missing folder.
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    struct stat st {};
    if (::stat(bare.c_str(), &st) != 0) {
        // The programs make a missing absolute folder, parents and all; never a relative one.
        std::string parent = errno != ENOENT || bare.empty() || bare.front() != '/' ? "" : bare;
        struct stat parentStat {};
        // Walks up to the nearest ancestor that exists: for /srv/a/b with only /srv present it
        // tries /srv/a, then stops at /srv. The max keeps the leading '/', so the walk ends at the
        // root and not at an empty path.
        while (parent.size() > 1) {
            parent.erase(std::max<size_t>(parent.find_last_of('/'), 1));
            if (Exists(parent)) break;
        }
        // Making the folder takes write and search rights in that ancestor. An empty parent means
        // that the path was relative or that stat failed for another reason than absence, and goes
        // to the block below. So does a dangling link, which stops the walk but fails this stat.
        if (!parent.empty() && ::stat(parent.c_str(), &parentStat) == 0 &&
            S_ISDIR(parentStat.st_mode) && ::access(parent.c_str(), W_OK | X_OK) == 0) {
            out.push_back(Ok("data-folder", "data folder " + folder +
                                                " does not exist yet; the programs make it "
                                                "(owner only) when they start"));
        } else {
            out.push_back({Severity::Block, "data-folder",
                           "data folder " + folder + " does not exist and can not be made",
                           useOther});
        }
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        out.push_back({Severity::Block, "data-folder", "data folder " + folder + " is not a folder",
                       useOther});
        return;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        out.push_back(
            {Severity::Block, "data-folder",
             "data folder " + folder + " can not be written (" + std::strerror(errno) + ")",
             useOther});
        return;
    }
    // PrivateProblem judges the attributes already read and returns an empty text when it has no
    // objection.
    if (const std::string problem = base::PrivateProblem(st); !problem.empty()) {
        out.push_back(
            {Severity::Block, "data-folder",
             "data folder " + folder + " is refused: " + problem + "; it holds the ID codes",
             "chmod 700 '" + folder + "', or " + useOther});
        return;
    }
    out.push_back(Ok("data-folder", "data folder " + folder + " is yours and private"));
    // Plain concatenation works because dataFolder ends in '/'. A file that does not exist yet is
    // passed over.
    for (const char* name : {operations::kSettingsFile, operations::kHistoryLogFile}) {
        const std::string file = folder + name;
        struct stat fileStat {};
        // 077 covers the bits of group and others: 0644 leaves 044 and warns, 0600 leaves 0. This
        // is only a warning because the folder around the files has already passed as private.
        if (::stat(file.c_str(), &fileStat) == 0 && (fileStat.st_mode & 077) != 0) {
            // Four octal digits hold the largest masked value, 07777, and with the terminating
            // zero they fit in the buffer.
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o",
                          static_cast<unsigned>(fileStat.st_mode & 07777));
            out.push_back({Severity::Warn, "data-folder",
                           file + " holds ID codes and others may read it (mode " + mode + ")",
                           "chmod 600 '" + file + "'"});
        }
    }
}

void CheckProgramFiles(const DoctorInputs& in, std::vector<Finding>& out) {
    // The list is really parsed, so a damaged file is found here with the parser's own message. A
    // file that parses but names no product blocks too, since there would be nothing to choose
    // from.
    const auto products = formats::ReadProductLines(in.mcuFile);
    if (!products) {
        out.push_back({Severity::Block, "mcu-file",
                       "MCUType.mcu can not be used: " + products.error().Message(),
                       "reinstall the programs, or put the shipped MCUType.mcu back"});
    } else if (products->empty()) {
        out.push_back({Severity::Block, "mcu-file", in.mcuFile + " lists no product",
                       "reinstall the programs, or put the shipped MCUType.mcu back"});
    } else {
        out.push_back(
            Ok("mcu-file", in.mcuFile + ": " + std::to_string(products->size()) + " products"));
    }
    if (Exists(in.manualFile)) {
        out.push_back(Ok("manual", "the manual: " + in.manualFile));
    } else {
        out.push_back({Severity::Warn, "manual",
                       "the manual is missing (" + in.manualFile + "): Help will not open it",
                       "reinstall the programs"});
    }
}

// The programs refuse to start with a trace file they may not write alone.
void CheckTraceFile(const DoctorInputs& in, std::vector<Finding>& out) {
    if (in.traceFile.empty()) return;
    struct stat st {};
    // lstat sends a dangling link on to the check of existing files below, and does not announce
    // it as a file that will be made.
    if (::lstat(in.traceFile.c_str(), &st) != 0) {
        const size_t slash = in.traceFile.find_last_of('/');
        // The slash is kept so that "/trace" leads to "/" and not to an empty path. A bare name is
        // made in the current folder.
        const std::string folder =
            slash == std::string::npos ? "." : in.traceFile.substr(0, slash + 1);
        if (::access(folder.c_str(), W_OK | X_OK) == 0) {
            out.push_back(Ok("trace", "BRISKO_TRACE: " + in.traceFile +
                                          " will be made (owner only); it holds the ID code"));
        } else {
            out.push_back({Severity::Block, "trace",
                           "BRISKO_TRACE: " + in.traceFile + " can not be made (" +
                               std::strerror(errno) + ")",
                           "name a new file in a folder you can write"});
        }
        return;
    }
    // The file exists: opened for appending as the programs open it, nothing written.
    plink::TraceSink sink(in.traceFile, nullptr);
    std::string error;
    if (!sink.Ready(error)) {
        out.push_back({Severity::Block, "trace", error,
                       "unset BRISKO_TRACE, or name a new file: rm the old one first"});
        return;
    }
    out.push_back(
        Ok("trace", "BRISKO_TRACE: " + in.traceFile + " is appended to; it holds the ID code"));
}

base::DesktopPlaces PlacesOf(const DoctorInputs& in) {
    base::DesktopPlaces places;
    places.root = in.root;
    places.path = in.path;
    places.home = in.home;
    places.xdgConfigHome = in.xdgConfigHome;
    return places;
}

void CheckViewers(const DoctorInputs& in, std::vector<Finding>& out) {
    const base::DesktopPlaces places = PlacesOf(in);
    // Without the opener no viewer can be started, so looking for them would only add findings
    // with the same cause.
    if (!base::OnPath(places, base::kOpenerProgram)) {
        out.push_back({Severity::Warn, "viewers",
                       "xdg-open is not on PATH: Help and Log can not open the manual and the "
                       "history log",
                       std::string("sudo apt install ") + base::kOpenerPackage});
        return;
    }
    // Each kind is reported separately, as one may be present while the other is missing and they
    // come from different packages.
    for (const base::ViewerKind& kind : {base::kPdfViewer, base::kTextViewer}) {
        const std::string program = base::ViewerFor(places, kind.type);
        if (program.empty()) {
            out.push_back({Severity::Warn, "viewers",
                           std::string("no ") + kind.what + " (" + kind.type + ")",
                           std::string("install one: sudo apt install ") + kind.package});
        } else {
            out.push_back(Ok("viewers", std::string(kind.what) + ": " + program));
        }
    }
}

}  // namespace

// The order of the calls is the order of the findings. No check stops the ones after it, so one
// run shows all the problems found.
std::vector<Finding> Diagnose(const DoctorInputs& in) {
    std::vector<Finding> findings;
    // Placed first because it changes how the rest reads: the USB checks still run, but the
    // programs would not use those programmers.
    if (!in.simFolder.empty()) {
        findings.push_back({Severity::Warn, "simulation",
                            "BRISKO_SIM (or --sim) is set: the programs drive the simulated "
                            "station in " +
                                in.simFolder + ", not the programmers checked here",
                            "unset BRISKO_SIM to use the USB programmers"});
    }
    const RuleSearch rule = FindRule(in.root);
    CheckProgrammers(in, !rule.installed.empty(), findings);
    CheckRule(in, rule, findings);
    CheckDataFolder(in, findings);
    CheckTraceFile(in, findings);
    CheckProgramFiles(in, findings);
    CheckViewers(in, findings);
    return findings;
}

}  // namespace cli
