#pragma once
// The few serial-port calls the serial transport needs, behind an interface so
// that its mapping to the bridge operations can be tested without hardware. The
// real implementation calls libserialport and keeps no logic of its own.
//
// Calls return a value >= 0 on success (a byte count where there is one) and
// -errno on failure; failures that libserialport does not attribute to the OS
// come back as -EINVAL, -ENOTSUP or -ENOMEM.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plink {

// One port as the system lists it. The USB fields are empty or -1 for ports
// that are not on USB.
struct SerialPortInfo {
    std::string path;  // device node, e.g. /dev/ttyUSB0
    int vendorId = -1;
    int productId = -1;
    std::string serialNumber;
    std::string product;   // the USB product string
    std::string portPath;  // USB port path ("1-2.3", usb_port_path.h); "" when unknown
};

enum class SerialParity { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

// One opened port. Closed by Close() or by destruction.
class SerialPortHandle {
public:
    virtual ~SerialPortHandle() = default;
    // Keeps other programs out: an advisory lock plus the terminal's exclusive
    // mode. -EWOULDBLOCK when another program holds the lock.
    virtual int LockExclusive() = 0;
    virtual int SetBaudRate(int baud) = 0;
    virtual int SetFormat(int dataBits, SerialParity parity, int stopBits) = 0;
    virtual int DisableFlowControl() = 0;
    // Waits up to timeoutMs for all bytes; returns how many came.
    virtual int Read(uint8_t* buffer, size_t count, unsigned timeoutMs) = 0;
    // Waits up to timeoutMs to hand all bytes to the driver; returns how many went.
    virtual int Write(const uint8_t* buffer, size_t count, unsigned timeoutMs) = 0;
    virtual int Flush(bool input, bool output) = 0;
    virtual int InputWaiting() = 0;
    virtual int SetRts(bool raised) = 0;
    virtual int SetDtr(bool raised) = 0;
    virtual int GetInputs(bool& cts, bool& dsr) = 0;
    // False once the device node behind this handle has gone (unplugged).
    virtual bool StillPresent() = 0;
    virtual int Close() = 0;
};

class SerialPortApi {
public:
    virtual ~SerialPortApi() = default;
    virtual int ListPorts(std::vector<SerialPortInfo>& ports) = 0;
    // Opens `path` for reading and writing.
    virtual int Open(const std::string& path, std::unique_ptr<SerialPortHandle>& handle) = 0;
};

std::unique_ptr<SerialPortApi> MakeLibSerialPortApi();

// The target of a symbolic link such as /dev/serial/by-id/...; libserialport
// looks a port up by its node name and does not follow links itself. A path
// that cannot be resolved is returned unchanged, so that opening it reports why.
std::string ResolveDevicePath(const std::string& path);

// Helpers of the real implementation, on a file descriptor.
int LockFileExclusive(int fd);                           // 0 or -errno
bool NodeStillPresent(const std::string& path, int fd);  // same file still at `path`

}  // namespace plink
