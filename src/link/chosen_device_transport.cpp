/*
 * Narrows another transport to the one device with the wanted serial number. GetNumDevices does
 * the search and keeps the index found; GetProductString and Open accept only index 0 and replace
 * it with the kept one. GetNumDevices therefore has to run first: until it has found the device,
 * both answer kBridgeDeviceNotFound.
 */
#include "link/chosen_device_transport.h"

namespace plink {

ChosenDeviceTransport::ChosenDeviceTransport(std::unique_ptr<Transport> inner, std::string serial)
    : inner_(std::move(inner)), serial_(std::move(serial)) {}

int ChosenDeviceTransport::GetNumDevices(uint32_t& count) {
    count = 0;
    uint32_t n = 0;
    const int result = inner_->GetNumDevices(n);
    if (result != kBridgeSuccess) return result;
    // innerCount_ starts at -1, which no count equals, so the first successful call searches.
    if (n != innerCount_) {
        innerCount_ = n;
        index_ = -1;
        for (uint32_t i = 0; i < n && index_ < 0; ++i) {
            std::string serial;
            // A device whose serial number can not be read is passed over; the first match ends
            // the loop.
            if (inner_->GetProductString(i, serial, kSerialNumber) == kBridgeSuccess &&
                serial == serial_) {
                index_ = i;
            }
        }
    }
    count = index_ >= 0 ? 1 : 0;
    return kBridgeSuccess;
}

int ChosenDeviceTransport::GetProductString(uint32_t index, std::string& text, uint32_t selector) {
    if (index != 0 || index_ < 0) return kBridgeDeviceNotFound;
    return inner_->GetProductString(static_cast<uint32_t>(index_), text, selector);
}

int ChosenDeviceTransport::Open(uint32_t index, std::unique_ptr<Port>& port) {
    if (index != 0 || index_ < 0) return kBridgeDeviceNotFound;
    return inner_->Open(static_cast<uint32_t>(index_), port);
}

int ChosenDeviceTransport::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
    return inner_->SetTimeouts(readMs, writeMs);
}

}  // namespace plink
