/*
 * Passes each bridge operation on to the transport or, by way of a handle, to one open port.
 * Opening a device files its port in a map under a fresh number, which is the handle. Later calls
 * look the port up by that number and answer kBridgeInvalidHandle when it is not there. Closing
 * removes the entry, so the handle is dead from then on. Output values are cleared before the
 * lookup, so a refused handle leaves 0 and not an old value.
 */
#include "link/bridge.h"

namespace plink {

Bridge::Bridge(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

Bridge::~Bridge() {
    // Closes what callers left open; a destructor has nobody to hand the results to.
    for (auto& [id, port] : open_) port->Close();
}

Port* Bridge::Find(BridgeHandle handle) {
    auto it = open_.find(handle.id);
    return it == open_.end() ? nullptr : it->second.get();
}

int Bridge::BridgeGetNumDevices(uint32_t& count) {
    count = 0;
    return transport_->GetNumDevices(count);
}

int Bridge::BridgeGetProductString(uint32_t index, std::string& text, uint32_t selector) {
    text.clear();
    return transport_->GetProductString(index, text, selector);
}

int Bridge::BridgeOpen(uint32_t index, BridgeHandle& handle) {
    // Cleared first, so after a failed open the caller holds kNoHandle and not an earlier number.
    handle = kNoHandle;
    std::unique_ptr<Port> port;
    const int result = transport_->Open(index, port);
    if (result != kBridgeSuccess) return result;
    // Keeps null pointers out of the map, which lets BridgeClose use an entry without testing it.
    if (!port) return kBridgeDeviceNotFound;
    // Numbers are not reused: with 1 and 2 opened and 1 closed, the next device gets 3, so the
    // stale handle 1 can not reach it.
    handle.id = nextId_++;
    open_[handle.id] = std::move(port);
    return kBridgeSuccess;
}

int Bridge::BridgeClose(BridgeHandle handle) {
    auto it = open_.find(handle.id);
    if (it == open_.end()) return kBridgeInvalidHandle;
    const int result = it->second->Close();
    // The entry goes even when Close reported a failure, so a close can not be repeated on the
    // same handle.
    open_.erase(it);
    return result;
}

int Bridge::BridgeRead(BridgeHandle handle, uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    Port* port = Find(handle);
    if (!port) return kBridgeInvalidHandle;
    size_t n = 0;
    const int result = port->Read(buffer, count, n);
    // Passed on whatever the result is, so a failing read can still report bytes.
    got = static_cast<uint32_t>(n);
    return result;
}

int Bridge::BridgeWrite(BridgeHandle handle, const uint8_t* buffer, uint32_t count,
                        uint32_t& written) {
    written = 0;
    Port* port = Find(handle);
    if (!port) return kBridgeInvalidHandle;
    size_t n = 0;
    const int result = port->Write(buffer, count, n);
    written = static_cast<uint32_t>(n);
    return result;
}

int Bridge::BridgeFlushBuffers(BridgeHandle handle, bool transmit, bool receive) {
    Port* port = Find(handle);
    return port ? port->FlushBuffers(transmit, receive) : kBridgeInvalidHandle;
}

int Bridge::BridgeSetTimeouts(uint32_t readMs, uint32_t writeMs) {
    return transport_->SetTimeouts(readMs, writeMs);
}

int Bridge::BridgeCheckRxQueue(BridgeHandle handle, uint32_t& waiting, uint32_t& queueStatus) {
    waiting = 0;
    queueStatus = 0;
    Port* port = Find(handle);
    return port ? port->CheckRxQueue(waiting, queueStatus) : kBridgeInvalidHandle;
}

int Bridge::BridgeSetBaudRate(BridgeHandle handle, uint32_t baud) {
    Port* port = Find(handle);
    return port ? port->SetBaudRate(baud) : kBridgeInvalidHandle;
}

int Bridge::BridgeSetLineControl(BridgeHandle handle, uint16_t lineControl) {
    Port* port = Find(handle);
    return port ? port->SetLineControl(lineControl) : kBridgeInvalidHandle;
}

int Bridge::BridgeSetFlowControl(BridgeHandle handle, const FlowControl& lines) {
    Port* port = Find(handle);
    return port ? port->SetFlowControl(lines) : kBridgeInvalidHandle;
}

int Bridge::BridgeGetModemStatus(BridgeHandle handle, uint8_t& status) {
    status = 0;
    Port* port = Find(handle);
    return port ? port->GetModemStatus(status) : kBridgeInvalidHandle;
}

}  // namespace plink
