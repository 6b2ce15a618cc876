#pragma once
// The transport beneath the bridge operations: how bytes and handshake lines reach
// a programmer. One implementation per file: serial (USB bridge through
// libserialport), sim (the simulated station) and trace (wraps any other).
//
// Every call returns 0 on success and a nonzero BridgeResult otherwise, as the
// bridge library does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plink {

enum BridgeResult : int {
    kBridgeSuccess = 0x00,
    kBridgeInvalidHandle = 0x01,
    kBridgeReadError = 0x02,
    kBridgeRxQueueNotReady = 0x03,
    kBridgeWriteError = 0x04,
    kBridgeResetError = 0x05,
    kBridgeInvalidParameter = 0x06,
    kBridgeInvalidRequestLength = 0x07,
    kBridgeDeviceIoFailed = 0x08,
    kBridgeInvalidBaudRate = 0x09,
    kBridgeFunctionNotSupported = 0x0A,
    kBridgeGlobalDataError = 0x0B,
    kBridgeSystemError = 0x0C,
    kBridgeReadTimedOut = 0x0D,
    kBridgeWriteTimedOut = 0x0E,
    kBridgeIoPending = 0x0F,
    kBridgeDeviceNotFound = 0xFF,
    // Not in the original set: the device is held by another program, or the
    // user may not open it. Reported distinctly so the operator is told why.
    kBridgeDeviceBusy = 0x100,
    kBridgeAccessDenied = 0x101,
};

// Selectors of BridgeGetProductString.
enum ProductSelector : uint32_t {
    kSerialNumber = 0,
    kDescription = 1,
    kVendorId = 3,
    kProductId = 4,
    // Not in the original set: where the device is plugged in and the line it
    // is numbered by (line_numbers.h).
    kPortPath = 0x100,    // USB port path, "1-2.3"; "" when unknown
    kLineNumber = 0x101,  // the line number in decimal, "3"
    kLinePlace = 0x102,   // why the line is not in socket order (LinePlaceNote); "" when it is
};

// Modem status bits as the programmer drives them.
constexpr uint8_t kBusyBit = 0x20;   // set while the programmer is busy
constexpr uint8_t kErrorBit = 0x10;  // low while an error code waits

// The programmer's command set (and its self-test) listens at one rate only, the
// boot loader at another.
inline constexpr uint32_t kCommandBaudRate = 1000000;
inline constexpr uint32_t kBootBaudRate = 25000;

// Line control word: 8 data bits, no parity, 1 stop bit.
constexpr uint16_t kLineControl8N1 = 0x0800;

// The six line modes of BridgeSetFlowControl.
struct FlowControl {
    uint8_t mode[6] = {0, 0, 0, 0, 0, 0};
    bool ErrorRequest() const { return mode[1] != 0; }  // second mode
    bool Reset() const { return mode[2] != 0; }         // third mode
};

// The line settings the PC uses: the reset line raised, which holds the
// programmer until it is released; the error code requested; every line released.
inline constexpr FlowControl kHoldInReset{{0, 0, 1, 0, 0, 0}};
inline constexpr FlowControl kErrorCodeRequest{{0, 1, 0, 0, 0, 0}};
inline constexpr FlowControl kLinesReleased{};

// One opened device.
class Port {
public:
    virtual ~Port() = default;
    virtual int Close() = 0;
    // Returns within the read time-out; `got` says how many bytes came.
    virtual int Read(uint8_t* buffer, size_t count, size_t& got) = 0;
    virtual int Write(const uint8_t* buffer, size_t count, size_t& written) = 0;
    virtual int FlushBuffers(bool transmit, bool receive) = 0;
    virtual int CheckRxQueue(uint32_t& waiting, uint32_t& queueStatus) = 0;
    virtual int SetBaudRate(uint32_t baud) = 0;
    virtual int SetLineControl(uint16_t lineControl) = 0;
    virtual int SetFlowControl(const FlowControl& lines) = 0;
    virtual int GetModemStatus(uint8_t& status) = 0;
};

// The set of attached devices.
class Transport {
public:
    virtual ~Transport() = default;
    virtual int GetNumDevices(uint32_t& count) = 0;
    virtual int GetProductString(uint32_t index, std::string& text, uint32_t selector) = 0;
    // Opens device `index`; `port` is set on success.
    virtual int Open(uint32_t index, std::unique_ptr<Port>& port) = 0;
    // Read and write time-outs of every port, those already open included.
    virtual int SetTimeouts(uint32_t readMs, uint32_t writeMs) = 0;
    // Why the last failed Open failed, in words for the operator; empty if unknown.
    virtual std::string LastError() const { return {}; }
};

}  // namespace plink
