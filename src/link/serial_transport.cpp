#include "link/serial_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>

#include "link/line_numbers.h"

namespace plink {
namespace {

// Queue status of CheckRxQueue.
constexpr uint32_t kRxQueueEmpty = 0;
constexpr uint32_t kRxQueueReady = 1;

// Errors that mean the device is gone: after an unplug the kernel hangs the
// terminal up and every call on it fails with one of these.
bool IsUnplugError(int result) {
    return result == -EIO || result == -ENODEV || result == -ENXIO || result == -EBADF ||
           result == -ESHUTDOWN || result == -EPIPE;
}

std::string Hex4(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

std::string Describe(int error) {
    return std::strerror(-error);
}

class SerialPort final : public Port {
public:
    SerialPort(std::unique_ptr<SerialPortHandle> handle,
               std::shared_ptr<const SerialTransport::Timeouts> timeouts)
        : handle_(std::move(handle)), timeouts_(std::move(timeouts)) {}
    ~SerialPort() override { Close(); }

    int Close() override {
        // Closing twice, or after an unplug already closed the handle, is harmless.
        if (handle_) {
            handle_->Close();
            handle_.reset();
        }
        return kBridgeSuccess;
    }

    int Read(uint8_t* buffer, size_t count, size_t& got) override {
        got = 0;
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        const int result = handle_->Read(buffer, count, timeouts_->readMs);
        if (result < 0) return Failed(result, kBridgeReadError);
        got = static_cast<size_t>(result);
        // An unplugged port does not fail the read: it returns nothing once the
        // time-out has passed. Tell that apart from a programmer that kept silent.
        if (got < count && !handle_->StillPresent()) return Unplugged();
        return kBridgeSuccess;
    }

    int Write(const uint8_t* buffer, size_t count, size_t& written) override {
        written = 0;
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        const int result = handle_->Write(buffer, count, timeouts_->writeMs);
        if (result < 0) return Failed(result, kBridgeWriteError);
        written = static_cast<size_t>(result);
        return written < count ? kBridgeWriteTimedOut : kBridgeSuccess;
    }

    int FlushBuffers(bool transmit, bool receive) override {
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        return Checked(handle_->Flush(receive, transmit), kBridgeDeviceIoFailed);
    }

    int CheckRxQueue(uint32_t& waiting, uint32_t& queueStatus) override {
        waiting = 0;
        queueStatus = kRxQueueEmpty;
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        const int result = handle_->InputWaiting();
        if (result < 0) return Failed(result, kBridgeDeviceIoFailed);
        waiting = static_cast<uint32_t>(result);
        queueStatus = waiting > 0 ? kRxQueueReady : kRxQueueEmpty;
        return kBridgeSuccess;
    }

    int SetBaudRate(uint32_t baud) override {
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        if (baud == 0 || baud > 0x7FFFFFFF) return kBridgeInvalidBaudRate;
        return Checked(handle_->SetBaudRate(static_cast<int>(baud)), kBridgeInvalidBaudRate);
    }

    // The classic line control word: data bits in bits 8-11, parity in bits 4-7
    // (none, odd, even, mark, space), stop bits in bits 0-3 (0: one, 2: two).
    int SetLineControl(uint16_t lineControl) override {
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        const int dataBits = (lineControl >> 8) & 0xF;
        const int parity = (lineControl >> 4) & 0xF;
        const int stopCode = lineControl & 0xF;
        if (dataBits < 5 || dataBits > 8 || parity > 4 || (stopCode != 0 && stopCode != 2) ||
            (lineControl & 0xF000) != 0) {
            return kBridgeInvalidParameter;
        }
        return Checked(
            handle_->SetFormat(dataBits, static_cast<SerialParity>(parity), stopCode == 0 ? 1 : 2),
            kBridgeInvalidParameter);
    }

    // Second mode: error-request line on RTS; third mode: reset line on DTR.
    // The other modes have no line behind them on this bridge.
    int SetFlowControl(const FlowControl& lines) override {
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        const int result = Checked(handle_->SetRts(lines.ErrorRequest()), kBridgeDeviceIoFailed);
        if (result != kBridgeSuccess) return result;
        return Checked(handle_->SetDtr(lines.Reset()), kBridgeDeviceIoFailed);
    }

    int GetModemStatus(uint8_t& status) override {
        status = 0;
        if (const int state = Usable(); state != kBridgeSuccess) return state;
        bool cts = false;
        bool dsr = false;
        const int result = Checked(handle_->GetInputs(cts, dsr), kBridgeDeviceIoFailed);
        if (result != kBridgeSuccess) return result;
        status = static_cast<uint8_t>((dsr ? kBusyBit : 0) | (cts ? kErrorBit : 0));
        return kBridgeSuccess;
    }

private:
    int Usable() const {
        if (unplugged_) return kBridgeDeviceIoFailed;
        return handle_ ? kBridgeSuccess : kBridgeInvalidHandle;
    }

    int Checked(int result, int failure) { return result < 0 ? Failed(result, failure) : 0; }

    int Failed(int result, int failure) { return IsUnplugError(result) ? Unplugged() : failure; }

    // From now on every call fails at once. The handle is closed right away so
    // that the device name is free again when the programmer comes back.
    int Unplugged() {
        unplugged_ = true;
        handle_->Close();
        handle_.reset();
        return kBridgeDeviceIoFailed;
    }

    std::unique_ptr<SerialPortHandle> handle_;
    std::shared_ptr<const SerialTransport::Timeouts> timeouts_;
    bool unplugged_ = false;
};

}  // namespace

SerialTransport::SerialTransport() : SerialTransport(MakeLibSerialPortApi()) {}

SerialTransport::SerialTransport(std::unique_ptr<SerialPortApi> api)
    : api_(std::move(api)), timeouts_(std::make_shared<Timeouts>()) {}

SerialTransport::~SerialTransport() = default;

int SerialTransport::Fail(int result, std::string message) {
    lastError_ = std::move(message);
    return result;
}

int SerialTransport::GetNumDevices(uint32_t& count) {
    count = 0;
    devices_.clear();
    listed_ = true;
    std::vector<SerialPortInfo> ports;
    if (const int result = api_->ListPorts(ports); result < 0) {
        return Fail(kBridgeSystemError, "Cannot list the serial ports: " + Describe(result));
    }
    for (auto& port : ports) {
        if (port.vendorId == kProgrammerVendorId && port.productId == kProgrammerProductId) {
            devices_.push_back(std::move(port));
        }
    }
    // The system lists ports in no promised order; the port a programmer is
    // plugged into keeps it on the same index from one count to the next.
    std::sort(devices_.begin(), devices_.end(), [](const auto& a, const auto& b) {
        return std::tie(a.serialNumber, a.path) < std::tie(b.serialNumber, b.path);
    });
    std::vector<DeviceIdentity> identities;
    for (const auto& device : devices_)
        identities.push_back({device.portPath, device.serialNumber});
    std::vector<SerialPortInfo> ordered;
    for (const auto& numbered : NumberDevices(identities))
        ordered.push_back(std::move(devices_[numbered.device]));
    devices_ = std::move(ordered);
    count = static_cast<uint32_t>(devices_.size());
    return kBridgeSuccess;
}

int SerialTransport::GetProductString(uint32_t index, std::string& text, uint32_t selector) {
    text.clear();
    if (!listed_) {
        uint32_t count = 0;
        if (const int result = GetNumDevices(count); result != kBridgeSuccess) return result;
    }
    if (index >= devices_.size()) return kBridgeDeviceNotFound;
    const SerialPortInfo& device = devices_[index];
    switch (selector) {
        case kSerialNumber:
            text = device.serialNumber;
            break;
        case kDescription:
            text = device.product;
            break;
        case kVendorId:
            text = Hex4(device.vendorId);
            break;
        case kProductId:
            text = Hex4(device.productId);
            break;
        case kPortPath:
            text = device.portPath;
            break;
        default:
            return kBridgeInvalidParameter;
    }
    return kBridgeSuccess;
}

int SerialTransport::Open(uint32_t index, std::unique_ptr<Port>& port) {
    if (!listed_) {
        uint32_t count = 0;
        if (const int result = GetNumDevices(count); result != kBridgeSuccess) return result;
    }
    if (index >= devices_.size()) {
        return Fail(kBridgeDeviceNotFound, "No programmer at index " + std::to_string(index) + ".");
    }
    const std::string path = ResolveDevicePath(devices_[index].path);
    const std::string name = "The programmer " + devices_[index].serialNumber + " (" + path + ")";

    std::unique_ptr<SerialPortHandle> handle;
    int result = api_->Open(path, handle);
    if (result == -EACCES || result == -EPERM) {
        return Fail(kBridgeAccessDenied,
                    "No permission to open " + path + ". Install the udev rule shipped in " +
                        kUdevRuleFile +
                        " (see packaging/README.md) and re-plug the programmer, or add your "
                        "user to the plugdev group (sudo usermod -aG plugdev $USER) and log in "
                        "again.");
    }
    if (result == -EBUSY) {
        return Fail(kBridgeDeviceBusy, name + " is in use by another program.");
    }
    if (result == -ENOENT || result == -ENODEV || result == -ENXIO) {
        return Fail(kBridgeDeviceNotFound, name + " is no longer attached.");
    }
    if (result < 0 || !handle) {
        return Fail(kBridgeSystemError, "Cannot open " + path + ": " + Describe(result));
    }

    // Lock before touching a line: another program's programmer must not be reset.
    result = handle->LockExclusive();
    if (result == -EWOULDBLOCK || result == -EBUSY) {
        return Fail(kBridgeDeviceBusy, name + " is in use by another program.");
    }
    if (result < 0) {
        return Fail(kBridgeSystemError, "Cannot lock " + path + ": " + Describe(result));
    }

    // The kernel raises RTS and DTR on open, which would hold the programmer in
    // reset and ask it for an error code; release both first.
    SerialPortHandle& h = *handle;
    const std::function<int()> steps[] = {
        [&] { return h.SetRts(false); },
        [&] { return h.SetDtr(false); },
        [&] { return h.DisableFlowControl(); },
        [&] { return h.SetFormat(8, SerialParity::kNone, 1); },
        [&] { return h.SetBaudRate(static_cast<int>(kDefaultBaudRate)); },
    };
    for (const auto& step : steps) {
        if (result = step(); result < 0) {
            return Fail(IsUnplugError(result) ? kBridgeDeviceIoFailed : kBridgeSystemError,
                        "Cannot set up " + path + ": " + Describe(result));
        }
    }
    port = std::make_unique<SerialPort>(std::move(handle), timeouts_);
    lastError_.clear();
    return kBridgeSuccess;
}

int SerialTransport::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
    timeouts_->readMs = readMs;
    timeouts_->writeMs = writeMs;
    return kBridgeSuccess;
}

}  // namespace plink
