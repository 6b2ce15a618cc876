/*
 * Implements the serial port interface on libserialport, adding file locking and an unplug check
 * through system calls on the same descriptor. The api object lists and opens ports, and each
 * successful open hands its port to a handle object that owns it until closed. Library results
 * pass through one conversion to a count or a negative errno, so callers see a single error
 * scheme.
 */
#include "link/serial_port_api.h"

#include <libserialport.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "link/usb_port_path.h"

namespace plink {
namespace {

// libserialport's result as a count or -errno. The OS error must be fetched
// before any other system call overwrites it. Taken as an int: the library
// returns byte counts in its enum type, values C++ does not allow an enum to hold.
int ToErrno(int result) {
    switch (result) {
        case SP_ERR_FAIL: {
            // A failure without a usable OS error number becomes -EIO, which SerialTransport
            // treats as an unplugged device.
            const int code = sp_last_error_code();
            return code > 0 ? -code : -EIO;
        }
        case SP_ERR_ARG:
            return -EINVAL;
        case SP_ERR_SUPP:
            return -ENOTSUP;
        case SP_ERR_MEM:
            return -ENOMEM;
        default:
            return result;  // SP_OK or a count
    }
}

// The library returns null for a text it does not have, and building a std::string from null is
// undefined.
std::string Text(const char* text) {
    return text ? text : "";
}

// Sole owner of the port: Close() frees it, and the destructor calls Close() again without harm.
class LibSerialPortHandle final : public SerialPortHandle {
public:
    LibSerialPortHandle(sp_port* port, std::string path) : port_(port), path_(std::move(path)) {}
    ~LibSerialPortHandle() override { Close(); }

    int LockExclusive() override { return LockFileExclusive(Fd()); }
    int SetBaudRate(int baud) override { return ToErrno(sp_set_baudrate(port_, baud)); }
    // Stops at the first failure, and settings already applied stay in force.
    int SetFormat(int dataBits, SerialParity parity, int stopBits) override {
        int result = ToErrno(sp_set_bits(port_, dataBits));
        // The cast relies on SerialParity having the same numbers as sp_parity, so the two must
        // stay in step.
        if (result >= 0) result = ToErrno(sp_set_parity(port_, static_cast<sp_parity>(parity)));
        if (result >= 0) result = ToErrno(sp_set_stopbits(port_, stopBits));
        return result;
    }
    int DisableFlowControl() override {
        return ToErrno(sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE));
    }
    // A time-out of 0 makes the library wait without limit, here and in Write.
    int Read(uint8_t* buffer, size_t count, unsigned timeoutMs) override {
        return ToErrno(sp_blocking_read(port_, buffer, count, timeoutMs));
    }
    int Write(const uint8_t* buffer, size_t count, unsigned timeoutMs) override {
        return ToErrno(sp_blocking_write(port_, buffer, count, timeoutMs));
    }
    int Flush(bool input, bool output) override {
        const int buffers = (input ? SP_BUF_INPUT : 0) | (output ? SP_BUF_OUTPUT : 0);
        // With neither buffer chosen there is nothing to flush, and the library would reject a
        // value of 0.
        if (buffers == 0) return 0;
        return ToErrno(sp_flush(port_, static_cast<sp_buffer>(buffers)));
    }
    int InputWaiting() override { return ToErrno(sp_input_waiting(port_)); }
    int SetRts(bool raised) override {
        return ToErrno(sp_set_rts(port_, raised ? SP_RTS_ON : SP_RTS_OFF));
    }
    int SetDtr(bool raised) override {
        return ToErrno(sp_set_dtr(port_, raised ? SP_DTR_ON : SP_DTR_OFF));
    }
    int GetInputs(bool& cts, bool& dsr) override {
        // Starts at zero so that both inputs read as false when the call fails.
        sp_signal signals{};
        const int result = ToErrno(sp_get_signals(port_, &signals));
        cts = (signals & SP_SIG_CTS) != 0;
        dsr = (signals & SP_SIG_DSR) != 0;
        return result;
    }
    bool StillPresent() override { return NodeStillPresent(path_, Fd()); }
    int Close() override {
        if (!port_) return 0;
        // The result is converted before the port is freed, while the OS error is still intact.
        // The port is freed even if closing failed.
        const int result = ToErrno(sp_close(port_));
        sp_free_port(port_);
        port_ = nullptr;
        return result;
    }

private:
    int Fd() const {
        // Stays -1 for a closed port, which LockFileExclusive answers with -EBADF and
        // NodeStillPresent with false.
        int fd = -1;
        if (port_ && sp_get_port_handle(port_, &fd) != SP_OK) fd = -1;
        return fd;
    }

    sp_port* port_;
    std::string path_;
};

class LibSerialPortApi final : public SerialPortApi {
public:
    int ListPorts(std::vector<SerialPortInfo>& ports) override {
        ports.clear();
        sp_port** list = nullptr;
        const int result = ToErrno(sp_list_ports(&list));
        if (result < 0) return result;
        // The list ends with a null pointer. Its ports belong to the list, so every text is copied
        // before the list is freed.
        for (sp_port** entry = list; *entry; ++entry) {
            SerialPortInfo info;
            info.path = Text(sp_get_port_name(*entry));
            if (sp_get_port_transport(*entry) == SP_TRANSPORT_USB) {
                // The ids are stored only when the lookup succeeds; otherwise the entry keeps its
                // -1 defaults.
                int vid = -1;
                int pid = -1;
                if (sp_get_port_usb_vid_pid(*entry, &vid, &pid) == SP_OK) {
                    info.vendorId = vid;
                    info.productId = pid;
                }
                info.serialNumber = Text(sp_get_port_usb_serial(*entry));
                info.product = Text(sp_get_port_usb_product(*entry));
                info.portPath = UsbPortPathOfTty(info.path, SystemRoot());
            }
            ports.push_back(std::move(info));
        }
        sp_free_port_list(list);
        return 0;
    }

    int Open(const std::string& path, std::unique_ptr<SerialPortHandle>& handle) override {
        // libserialport answers a missing node with a bare argument error; say what it is.
        struct stat node {};
        if (stat(path.c_str(), &node) != 0) return -errno;
        sp_port* port = nullptr;
        int result = ToErrno(sp_get_port_by_name(path.c_str(), &port));
        if (result < 0) return result;
        // The port structure exists even before it is opened, so a failed open must still free it.
        // After success the new handle object takes over that duty.
        result = ToErrno(sp_open(port, SP_MODE_READ_WRITE));
        if (result < 0) {
            sp_free_port(port);
            return result;
        }
        handle = std::make_unique<LibSerialPortHandle>(port, path);
        return 0;
    }
};

}  // namespace

std::unique_ptr<SerialPortApi> MakeLibSerialPortApi() {
    return std::make_unique<LibSerialPortApi>();
}

std::string ResolveDevicePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

int LockFileExclusive(int fd) {
    if (fd < 0) return -EBADF;
    // The advisory lock is what other well-behaved programs check; exclusive
    // mode makes the kernel refuse further opens by anyone but root.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return -errno;
    if (ioctl(fd, TIOCEXCL) != 0) {
        // Saves errno before the unlock can overwrite it. The lock is released so that a failure
        // leaves nothing held.
        const int error = errno;
        flock(fd, LOCK_UN);
        return -error;
    }
    return 0;
}

bool NodeStillPresent(const std::string& path, int fd) {
    struct stat open {};
    struct stat named {};
    // Compares the file behind the descriptor with the one now at the path; if either cannot be
    // examined, the device counts as gone.
    if (fd < 0 || fstat(fd, &open) != 0 || stat(path.c_str(), &named) != 0) return false;
    // A re-plugged device may get the same name but is a different node.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino &&
           open.st_rdev == named.st_rdev;
}

}  // namespace plink
