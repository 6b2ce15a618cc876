#pragma once
// The bridge operations under the names the programs use. A Bridge owns the
// transport and the open devices; a handle names one open device and becomes
// invalid when closed, so a stale handle gets kBridgeInvalidHandle, never a
// closed device.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "link/transport.h"

namespace plink {

struct BridgeHandle {
    int id = 0;  // 0: no handle
    bool IsOpen() const { return id != 0; }
    friend bool operator==(BridgeHandle a, BridgeHandle b) { return a.id == b.id; }
};
inline constexpr BridgeHandle kNoHandle{};

class Bridge {
public:
    explicit Bridge(std::unique_ptr<Transport> transport);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    int BridgeGetNumDevices(uint32_t& count);
    int BridgeGetProductString(uint32_t index, std::string& text, uint32_t selector);
    int BridgeOpen(uint32_t index, BridgeHandle& handle);
    int BridgeClose(BridgeHandle handle);
    int BridgeRead(BridgeHandle handle, uint8_t* buffer, uint32_t count, uint32_t& got);
    int BridgeWrite(BridgeHandle handle, const uint8_t* buffer, uint32_t count, uint32_t& written);
    int BridgeFlushBuffers(BridgeHandle handle, bool transmit, bool receive);
    int BridgeSetTimeouts(uint32_t readMs, uint32_t writeMs);
    int BridgeCheckRxQueue(BridgeHandle handle, uint32_t& waiting, uint32_t& queueStatus);
    int BridgeSetBaudRate(BridgeHandle handle, uint32_t baud);
    int BridgeSetLineControl(BridgeHandle handle, uint16_t lineControl);
    int BridgeSetFlowControl(BridgeHandle handle, const FlowControl& lines);
    int BridgeGetModemStatus(BridgeHandle handle, uint8_t& status);

    Transport& transport() { return *transport_; }

private:
    Port* Find(BridgeHandle handle);

    std::unique_ptr<Transport> transport_;
    std::map<int, std::unique_ptr<Port>> open_;
    int nextId_ = 1;
};

}  // namespace plink
