#pragma once
// The real programmer link: USB bridges with vendor 5f1e, product 0c31, seen
// through the kernel's USB serial driver and driven with libserialport.
#include <memory>
#include <string>
#include <vector>

#include "link/serial_port_api.h"
#include "link/transport.h"

namespace plink {

constexpr int kProgrammerVendorId = 0x5f1e;
constexpr int kProgrammerProductId = 0x0c31;
constexpr uint32_t kDefaultBaudRate = 1000000;
constexpr uint32_t kDefaultTimeoutMs = 500;

// Where a permission failure sends the user; shipped beside the programs.
inline constexpr const char* kUdevRuleFile = "packaging/60-brisko-programmer.rules";

class SerialTransport final : public Transport {
public:
    // Uses libserialport.
    SerialTransport();
    explicit SerialTransport(std::unique_ptr<SerialPortApi> api);
    ~SerialTransport() override;

    // Lists the ports again; indexes refer to the latest count.
    int GetNumDevices(uint32_t& count) override;
    int GetProductString(uint32_t index, std::string& text, uint32_t selector) override;
    int Open(uint32_t index, std::unique_ptr<Port>& port) override;
    int SetTimeouts(uint32_t readMs, uint32_t writeMs) override;

    // What went wrong in the last failed call, and what to do about it.
    std::string LastError() const override { return lastError_; }

    struct Timeouts {
        uint32_t readMs = kDefaultTimeoutMs;
        uint32_t writeMs = kDefaultTimeoutMs;
    };

private:
    int Fail(int result, std::string message);

    std::unique_ptr<SerialPortApi> api_;
    // Shared with the open ports: like the bridge library's, time-outs are one
    // setting for all devices, whether set before or after an open.
    std::shared_ptr<Timeouts> timeouts_;
    std::vector<SerialPortInfo> devices_;
    bool listed_ = false;
    std::string lastError_;
};

}  // namespace plink
