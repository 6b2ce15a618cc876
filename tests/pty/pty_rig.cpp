/*
 * Builds and runs a test station: fake /sys and /dev trees, pseudo-terminals with a virtual
 * programmer thread behind each, and runs of the real kvz against them. A programmer thread loops
 * over one turn: take the PC's bytes, answer its line calls through the shared PortLines, then
 * send whatever the simulator has ready. The request and answered counters in that shared memory
 * keep bytes and line changes in order between the two processes. Each kvz run forks a child that
 * binds the fake trees over the real ones in its own mount namespace, so plugging has to come
 * before the run that should see it.
 */
#include "pty_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace pty_rig {
namespace {

namespace fs = std::filesystem;

// How long a line call may find bytes still on their way through the terminal.
constexpr auto kCatchUpLimit = std::chrono::milliseconds(1000);

void WriteText(const std::string& path, const std::string& text) {
    // The newline is added because the kernel's own sysfs attributes end with one. A failed open
    // or write goes unreported here.
    std::ofstream(path) << text << "\n";
}

std::string ReadText(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string SystemError(const std::string& what) {
    // Reads errno, so call it right after the failing call, before a close or another library call
    // can change the value.
    return what + ": " + std::strerror(errno);
}

// The kernel's termios2, which carries a rate that has no Bnnn constant; its
// header cannot stand beside <termios.h>.
struct Termios2 {
    // The ioctl number in Speed encodes the size of this struct, 16 + 1 + 19 + 8 = 44 bytes, so
    // the field order and widths have to stay those of the kernel.
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

// The terminal's rate in baud. libserialport sets 1000000 as a rate of its own
// (BOTHER), having no table entry for it.
long Speed(int fd, const termios& t) {
    constexpr tcflag_t kBother = 0010000;  // the kernel's BOTHER
    if ((t.c_cflag & CBAUD) == kBother) {
        Termios2 t2{};
        if (::ioctl(fd, _IOR('T', 0x2A, Termios2), &t2) != 0) return -1;
        // An input rate of 0 means "same as the output rate". Two different rates, like a failed
        // ioctl, give -1, which no caller can mistake for a baud rate.
        return t2.c_ospeed == t2.c_ispeed || t2.c_ispeed == 0 ? static_cast<long>(t2.c_ospeed) : -1;
    }
    // Of the rates with a Bnnn constant only the expected one is told apart; every other one comes
    // back as 0, which is enough for a comparison with 1000000.
    return ::cfgetospeed(&t) == B1000000 ? 1000000 : 0;
}

// Reports a failed step of the child and ends it; only system calls from here.
[[noreturn]] void Die(const char* what) {
    // Fetched before the first write, which may itself change errno.
    const char* reason = strerror(errno);
    (void)!::write(2, what, std::strlen(what));
    (void)!::write(2, ": ", 2);
    (void)!::write(2, reason, std::strlen(reason));
    (void)!::write(2, "\n", 1);
    ::_exit(125);
}

}  // namespace

// On failure the constructor leaves a reason in error_ and starts no thread; the destructor copes
// with whichever descriptors were opened by then.
PtyProgrammer::PtyProgrammer(PortLines& lines, sim::ProgrammerConfig config, sim::Store store,
                             std::vector<uint8_t> target)
    : lines_(lines), programmer_(std::move(config), std::move(store), {}, std::move(target)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    // The slave can be opened only after grantpt and unlockpt, so the order of this chain matters.
    // The first failing step leaves its errno for the message.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        error_ = SystemError("no pseudo-terminal");
        return;
    }
    slavePath_ = name;
    // The slave keeps the kernel's first settings (canonical, echo, 38400 baud):
    // kvz has to set the terminal up as it would a fresh USB serial port.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    // The master is made non-blocking because ReadMaster reads until nothing is left and SendReady
    // writes until the terminal is full. Either would otherwise block while holding mutex_, and
    // Inspect and the destructor would hang with it.
    if (slave_ < 0 || ::fstat(slave_, &st) != 0 ||
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
        error_ = SystemError("cannot open " + slavePath_);
        return;
    }
    const uint8_t status = programmer_.ModemStatus(clock_.Now());
    lines_.inputs.store(((status & plink::kBusyBit) ? TIOCM_DSR : 0) |
                        ((status & plink::kErrorBit) ? TIOCM_CTS : 0));
    // The preloaded library finds a port by comparing this number with the st_rdev of kvz's
    // descriptor, so it is published only once the inputs hold real values.
    lines_.rdev.store(st.st_rdev);
    // Started last, since Serve uses the descriptors and members set above from its first turn.
    thread_ = std::thread(&PtyProgrammer::Serve, this);
}

PtyProgrammer::~PtyProgrammer() {
    // The thread has to be joined before the descriptors are closed, as it still polls and reads
    // them. It notices the flag within one turn, about 200 microseconds when idle.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

// The thread's loop. The short poll timeout makes it turn even when no byte arrives, because line
// calls come through shared memory and wake no descriptor, and the simulator may have answers that
// fall due with time.
void PtyProgrammer::Serve() {
    while (!stop_.load()) {
        pollfd wait{master_, POLLIN, 0};
        const timespec pause{0, 200000};
        ::ppoll(&wait, 1, &pause, nullptr);
        // Taken after the wait, so that Inspect and WrongSettings can get in between turns, and
        // held for the whole turn, so that they never see bytes taken without their line changes.
        std::lock_guard<std::mutex> lock(mutex_);
        ReadMaster(clock_.Now());
        if (received_ >= pullAfter_.load()) {
            // Set before the master closes: line calls then fail with EIO, and a call already
            // waiting in the library stops waiting. The thread ends here, and master_ at -1 keeps
            // the destructor from closing the descriptor twice.
            lines_.gone.store(1);
            ::close(master_);
            master_ = -1;
            return;
        }
        // Read before CatchUp looks at the written count. The library counts bytes and stores
        // outputs before it raises request, so everything that preceded this ticket is visible by
        // now. Read later, the ticket could cover a call whose bytes were not waited for.
        const uint32_t ticket = lines_.request.load();
        // One turn can answer several calls: with request at 7 and answered at 5, a single
        // catch-up stores 7 and releases both.
        if (ticket != lines_.answered.load()) {
            CatchUp();
            const base::TimePoint now = clock_.Now();
            ApplyLines(now);
            const uint8_t status = programmer_.ModemStatus(now);
            // Busy on DSR; CTS high while no error code waits.
            lines_.inputs.store(((status & plink::kBusyBit) ? TIOCM_DSR : 0) |
                                ((status & plink::kErrorBit) ? TIOCM_CTS : 0));
            // Stored last, because it releases the waiting call, and a TIOCMGET then reads the
            // inputs at once.
            lines_.answered.store(ticket);
        }
        SendReady(clock_.Now());
    }
}

// Drains the terminal into the simulator. Called with mutex_ held, from Serve and from CatchUp.
void PtyProgrammer::ReadMaster(base::TimePoint now) {
    uint8_t buffer[4096];
    for (;;) {
        // A programmer pulled out takes nothing after its last byte.
        const uint64_t left = pullAfter_.load() - std::min(pullAfter_.load(), received_);
        // With pullAfter_ at 10 and 7 bytes received, at most 3 are read; at 10 the size is 0,
        // read returns 0 and the loop ends. An empty terminal ends it too, with -1 from the
        // non-blocking master.
        const ssize_t n = ::read(master_, buffer, std::min<uint64_t>(sizeof buffer, left));
        if (n <= 0) return;
        received_ += static_cast<uint64_t>(n);
        if (const std::string problem = SettingsProblem(); !problem.empty()) {
            // The firmware listens at one rate and format only: the rest is garbage.
            wrongSettings_ = problem;
            // The mapping changes every byte, so none gets through by luck: 10 becomes 471, which
            // is 215 as a byte.
            for (ssize_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(buffer[i] * 37 + 101);
        }
        programmer_.Receive(buffer, static_cast<size_t>(n), now);
    }
}

// Takes every byte the PC wrote before its line call.
void PtyProgrammer::CatchUp() {
    // A snapshot: bytes written after this point belong to a later call and are not waited for.
    const uint64_t written = lines_.written.load();
    // This limit is well below kSyncWaitMs, so the programmer gives up on missing bytes and still
    // answers before the library's call times out.
    const auto deadline = std::chrono::steady_clock::now() + kCatchUpLimit;
    while (received_ < written && received_ < pullAfter_.load() &&
           std::chrono::steady_clock::now() < deadline) {
        // Waits up to 1 ms for input, so the loop does not spin while bytes cross the terminal.
        pollfd wait{master_, POLLIN, 0};
        ::poll(&wait, 1, 1);
        ReadMaster(clock_.Now());
    }
    // Bytes that never came are counted (the tests expect none) and forgotten.
    if (received_ < written && received_ < pullAfter_.load()) {
        lines_.lost.fetch_add(written - received_);
        // Levels the two counts; otherwise the same shortfall would be waited for and counted
        // again at every later line call.
        received_ = written;
    }
}

void PtyProgrammer::ApplyLines(base::TimePoint now) {
    const uint32_t outputs = lines_.outputs.load();
    // Only a change reaches the simulator. applied_ starts at 0, as do the outputs in the
    // zero-filled shared file, so nothing is reported until the PC first raises a line.
    if (outputs == applied_) return;
    applied_ = outputs;
    plink::FlowControl lines;
    lines.mode[1] = (outputs & TIOCM_RTS) ? 1 : 0;  // error request
    lines.mode[2] = (outputs & TIOCM_DTR) ? 1 : 0;  // reset
    programmer_.SetLines(lines, now);
}

void PtyProgrammer::SendReady(base::TimePoint now) {
    uint8_t buffer[512];
    // Collects answers until the simulator has none, appending them behind those still unsent,
    // which keeps the byte order.
    while (const size_t n = programmer_.Send(buffer, sizeof buffer, now)) {
        outgoing_.insert(outgoing_.end(), buffer, buffer + n);
    }
    while (!outgoing_.empty()) {
        const ssize_t n = ::write(master_, outgoing_.data(), outgoing_.size());
        if (n <= 0) return;  // the terminal is full: the rest goes at the next turn
        // A write may take only part of the data; just that part is dropped.
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
    }
}

// Returns the mismatches as words, each with a leading space, such as " speed parity", or an empty
// string when all settings fit. They are read through the slave held open here, which shares its
// settings with the descriptor kvz opened.
std::string PtyProgrammer::SettingsProblem() {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return SystemError("tcgetattr");
    std::string problem;
    if (Speed(slave_, t) != 1000000) problem += " speed";
    if ((t.c_cflag & CSIZE) != CS8) problem += " data-bits";
    if ((t.c_cflag & PARENB) != 0) problem += " parity";
    if ((t.c_cflag & CSTOPB) != 0) problem += " stop-bits";
    if ((t.c_cflag & CRTSCTS) != 0) problem += " rts/cts";
    if ((t.c_iflag & (IXON | IXOFF)) != 0) problem += " xon/xoff";
    if ((t.c_lflag & (ICANON | ECHO | ISIG)) != 0) problem += " not-raw";
    if ((t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) != 0) problem += " input-translation";
    if ((t.c_oflag & OPOST) != 0) problem += " output-processing";
    return problem;
}

// Tries the real steps in a throwaway child instead of guessing from the system's configuration.
// The child's namespace disappears with it, so nothing has to be unmounted.
std::string PtyStation::WhyNot() {
    if (::geteuid() != 0) {
        return "the rig needs root: a private mount namespace holds its /sys and /dev";
    }
    if (::access(KVZ_PTY_PRELOAD, R_OK) != 0) return SystemError(KVZ_PTY_PRELOAD);
    char folder[] = "/tmp/kvz-pty-probe-XXXXXX";
    if (!::mkdtemp(folder)) return SystemError("mkdtemp");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(errno);
        // Without this a bind mount could propagate back to the host where / is a shared mount.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(errno);
        if (::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0) ::_exit(errno);
        ::_exit(0);
    }
    int status = 0;
    // The check on child matters: after a failed fork it is -1, and waitpid(-1) would wait for any
    // child of the test process.
    const bool ended = child > 0 && ::waitpid(child, &status, 0) == child;
    ::rmdir(folder);
    if (!ended || !WIFEXITED(status)) return "the namespace probe did not end";
    // The child passes its errno as the exit status; 0 means all three steps worked.
    if (const int code = WEXITSTATUS(status); code != 0) {
        return std::string("no private mount namespace here (unshare -m, then a bind mount): ") +
               std::strerror(code);
    }
    return {};
}

PtyStation::PtyStation(std::string folder)
    : folder_(std::move(folder)),
      data_(folder_ + "data/"),
      sys_(folder_ + "sys/"),
      dev_(folder_ + "dev/") {
    std::error_code ec;
    fs::create_directories(data_, ec);
    fs::permissions(data_, fs::perms::owner_all, ec);
    fs::create_directories(sys_ + "class/tty", ec);
    fs::create_directories(sys_ + "devices/system", ec);
    fs::create_directories(dev_ + "pts", ec);
    for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
        // Empty files serve as mount points: a device node can be bound only onto a file that
        // exists.
        std::ofstream(dev_ + node);
    }
    const std::string lines = folder_ + "lines";
    // O_EXCL makes a folder that already holds a lines file fail with EEXIST, so each station
    // needs a fresh one and never picks up old counters.
    const int fd = ::open(lines.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(SharedLines)) != 0) {
        error = SystemError(lines);
        if (fd >= 0) ::close(fd);
        return;
    }
    void* mapped = ::mmap(nullptr, sizeof(SharedLines), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        error = SystemError("mmap " + lines);
        return;
    }
    shared_ = static_cast<SharedLines*>(mapped);  // zero-filled by ftruncate
    // The library refuses a mapping without this number.
    shared_->magic.store(kLinesMagic);
}

PtyStation::~PtyStation() {
    // Destroys the programmers, and so joins their threads, before the memory their PortLines
    // references point into is unmapped.
    plugged_.clear();
    if (shared_) ::munmap(shared_, sizeof(SharedLines));
}

// The folder of a USB device (a hub unless it is the programmer), made with the
// attributes the kernel gives it.
std::string PtyStation::UsbFolder(const std::string& name, int bus, const std::string& parent) {
    const std::string path = parent + name + "/";
    // Two devices behind one hub share its folder; a second request must not give the hub a new
    // device number.
    for (const auto& made : madeUsb_) {
        if (made == path) return path;
    }
    madeUsb_.push_back(path);
    fs::create_directories(path);
    const bool root = name.rfind("usb", 0) == 0;
    WriteText(path + "busnum", std::to_string(bus));
    // A root hub is always device 1 on its bus; the others count up from 2.
    WriteText(path + "devnum", std::to_string(root ? 1 : nextDevnum_++));
    WriteText(path + "idVendor", root ? "1d6b" : "05e3");
    WriteText(path + "idProduct", root ? "0002" : "0610");
    WriteText(path + "product", root ? "xHCI Host Controller" : "USB2.0 Hub");
    WriteText(path + "bDeviceClass", "09");
    return path;
}

void PtyStation::MakeUsbDevice(const std::string& tty, const std::string& portPath,
                               const std::string& serial, const UsbIds& ids) {
    // "B-P1.P2...": the bus, then the chain of hub ports down to the programmer.
    const int bus = std::stoi(portPath.substr(0, portPath.find('-')));
    const std::string controller = "devices/pci0000:00/0000:00:14.0/";
    std::string at = UsbFolder("usb" + std::to_string(bus), bus, sys_ + controller);
    std::string relative = controller + "usb" + std::to_string(bus) + "/";
    for (size_t dot = portPath.find('.'); dot != std::string::npos;
         dot = portPath.find('.', dot + 1)) {
        const std::string hub = portPath.substr(0, dot);
        at = UsbFolder(hub, bus, at);
        relative += hub + "/";
    }
    const std::string device = at + portPath + "/";
    fs::create_directories(device);
    WriteText(device + "busnum", std::to_string(bus));
    WriteText(device + "devnum", std::to_string(nextDevnum_++));
    WriteText(device + "idVendor", ids.vendor);
    WriteText(device + "idProduct", ids.product);
    WriteText(device + "serial", serial);
    WriteText(device + "product", ids.name);
    WriteText(device + "bDeviceClass", "00");
    const std::string interface = portPath + ":1.0";
    WriteText(device + "bNumInterfaces", " 1");
    fs::create_directories(device + interface);
    WriteText(device + interface + "/bInterfaceNumber", "00");
    WriteText(device + interface + "/bInterfaceClass", "ff");
    // The USB serial port, and the terminal class device under it.
    const std::string port = device + interface + "/" + tty + "/";
    fs::create_directories(port + "tty/" + tty);
    WriteText(port + "port_number", "0");
    // "ttyUSB0" gives "0", and so the device number 188:0. The name has to contain a digit.
    const std::string minor = tty.substr(tty.find_first_of("0123456789"));
    WriteText(port + "tty/" + tty + "/dev", "188:" + minor);
    fs::create_symlink("../../../" + tty, port + "tty/" + tty + "/device");
    relative += portPath + "/" + interface + "/" + tty + "/tty/" + tty;
    // Both links are relative, so they resolve in the station's folder as well as after the tree
    // is bound onto /sys.
    fs::create_symlink("../../" + relative, sys_ + "class/tty/" + tty);
}

PtyProgrammer& PtyStation::Plug(const std::string& tty, const std::string& portPath,
                                sim::ProgrammerConfig config, sim::Store store,
                                std::vector<uint8_t> target) {
    const size_t index = plugged_.size();
    if (index >= kMaxPorts && error.empty()) error = "too many ports for the rig";
    // Copied here because config is moved into the programmer below, before the serial is needed
    // for the USB folder.
    const std::string serial = config.serial;
    auto programmer = std::make_unique<PtyProgrammer>(
        shared_->port[index % kMaxPorts], std::move(config), std::move(store), std::move(target));
    if (!programmer->error().empty() && error.empty()) error = programmer->error();
    MakeUsbDevice(tty, portPath, serial, {"5f1e", "0c31", "Varnell Brisko"});
    // The mount point for this programmer's slave; Kvz binds the pseudo-terminal onto it.
    std::ofstream(dev_ + tty);
    plugged_.push_back({tty, std::move(programmer)});
    // The library searches only this many ports, so the count is raised once the slot is filled.
    shared_->count.store(static_cast<uint32_t>(plugged_.size()));
    return *plugged_.back().programmer;
}

void PtyStation::PlugForeignAdapter(const std::string& tty, const std::string& portPath) {
    // Touches neither plugged_ nor the port count, so the adapter gets no line slot and no node in
    // the fake /dev.
    MakeUsbDevice(tty, portPath, "A10K3ZQ1", {"0403", "6001", "FT232R USB UART"});
}

KvzRun PtyStation::Kvz(const std::vector<std::string>& args, std::chrono::seconds limit) {
    // Everything the child needs is made here: between fork and exec it makes
    // system calls only, as this process has threads.
    struct Bind {
        std::string from, to;
        unsigned long flags;
        std::string what;
    };
    // Bound in this order by the child. Everything taken from the real /dev and /sys has to come
    // first, since the last two entries cover those folders.
    std::vector<Bind> binds;
    for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
        binds.push_back({std::string("/dev/") + node, dev_ + node, 0, ""});
    }
    binds.push_back({"/dev/pts", dev_ + "pts", MS_REC, ""});
    for (const auto& p : plugged_) {
        binds.push_back({p.programmer->slavePath(), dev_ + p.tty, 0, ""});
    }
    if (fs::is_directory("/sys/devices/system")) {
        // The processor count comes from here.
        binds.push_back({"/sys/devices/system", sys_ + "devices/system", MS_REC, ""});
    }
    // MS_REC carries the binds already made inside the two trees along; without it /dev would show
    // the empty placeholder files.
    binds.push_back({sys_, "/sys", MS_REC, ""});
    binds.push_back({dev_, "/dev", MS_REC, ""});
    for (auto& b : binds) b.what = "bind " + b.from + " on " + b.to;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Drops inherited values of the variables set below, which would otherwise appear twice,
        // and those that could alter the run from the tester's own shell.
        if (name != "BRISKO_SIM" && name != "BRISKO_DATA" && name != "LD_PRELOAD" &&
            name != kLinesVariable && name != "BRISKO_TRACE") {
            env.push_back(entry);
        }
    }
    env.push_back("BRISKO_DATA=" + data_);
    env.push_back(std::string(kLinesVariable) + "=" + folder_ + "lines");
    env.push_back(std::string("LD_PRELOAD=") + KVZ_PTY_PRELOAD);
    env.push_back("NO_COLOR=1");
    std::vector<char*> envp;
    // envp and argv point into these strings, so neither vector may change from here until the
    // fork.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {KVZ_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string outPath = folder_ + "out.txt";
    const std::string errPath = folder_ + "err.txt";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    KvzRun run;
    if (out < 0 || err < 0 || in < 0) {
        run.err = SystemError("cannot open the output files");
        return run;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err, 2);
        // Standard error already goes to err.txt, so a message from Die ends up in run.err.
        if (::unshare(CLONE_NEWNS) != 0) Die("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("private /");
        for (const auto& b : binds) {
            if (::mount(b.from.c_str(), b.to.c_str(), nullptr, MS_BIND | b.flags, nullptr) != 0) {
                Die(b.what.c_str());
            }
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails, as a successful one does not return. The run then shows
        // exit code 125.
        Die("execve");
    }
    ::close(out);
    ::close(err);
    ::close(in);
    if (child < 0) {
        run.err = SystemError("fork");
        return run;
    }
    int status = 0;
    bool ended = false;
    // Polls every 5 ms without blocking, so the limit can be enforced.
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) &&
           std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Death by a signal gives -1 as well, just like a run killed at the limit.
    run.exit = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    if (!ended) run.err += "\n(killed: kvz did not end within the limit)";
    return run;
}

}  // namespace pty_rig
