/*
 * Stands in front of another transport and presents its devices in line order. GetNumDevices lists
 * them, reads each one's port path and serial number and keeps what NumberDevices makes of them;
 * calls by index then go through Inner, which turns a place in that list into the other
 * transport's index. An index therefore holds only until the next count or adopted numbering. The
 * free functions read lines and ports from any transport, with or without this layer.
 */
#include "link/numbered_transport.h"

#include <cstdlib>

#include "link/trace_transport.h"

namespace plink {

NumberedTransport::NumberedTransport(std::unique_ptr<Transport> inner, StationLayout layout)
    : inner_(std::move(inner)), layout_(std::move(layout)) {}

// The text itself is the switch: with an empty `refusal` this would list devices like a transport
// with an empty layout.
NumberedTransport::NumberedTransport(std::unique_ptr<Transport> inner, std::string refusal)
    : inner_(std::move(inner)), refusal_(std::move(refusal)) {}

int NumberedTransport::GetNumDevices(uint32_t& count) {
    count = 0;
    numbered_.clear();
    // Set even if the listing fails below: the list is then empty and Inner finds no device,
    // rather than listing again at each call.
    counted_ = true;
    if (!refusal_.empty()) return kBridgeSystemError;
    uint32_t innerCount = 0;
    if (const int result = inner_->GetNumDevices(innerCount); result != kBridgeSuccess)
        return result;
    std::vector<DeviceIdentity> devices(innerCount);
    for (uint32_t i = 0; i < innerCount; ++i) {
        // A device that says nothing has an unknown port and no serial number.
        if (inner_->GetProductString(i, devices[i].portPath, kPortPath) != kBridgeSuccess)
            devices[i].portPath.clear();
        if (inner_->GetProductString(i, devices[i].serial, kSerialNumber) != kBridgeSuccess)
            devices[i].serial.clear();
    }
    numbered_ = NumberDevices(devices, layout_);
    count = static_cast<uint32_t>(numbered_.size());
    return kBridgeSuccess;
}

bool NumberedTransport::Inner(uint32_t index, uint32_t& inner) {
    if (!counted_) {
        uint32_t count = 0;
        if (GetNumDevices(count) != kBridgeSuccess) return false;
    }
    if (index >= numbered_.size()) return false;
    inner = static_cast<uint32_t>(numbered_[index].device);
    return true;
}

int NumberedTransport::GetProductString(uint32_t index, std::string& text, uint32_t selector) {
    text.clear();
    uint32_t inner = 0;
    if (!Inner(index, inner)) return kBridgeDeviceNotFound;
    if (selector == kLineNumber) {
        text = std::to_string(numbered_[index].line);
        return kBridgeSuccess;
    }
    if (selector == kLinePlace) {
        text = LinePlaceNote(numbered_[index].place);
        return kBridgeSuccess;
    }
    return inner_->GetProductString(inner, text, selector);
}

int NumberedTransport::Open(uint32_t index, std::unique_ptr<Port>& port) {
    uint32_t inner = 0;
    if (!Inner(index, inner)) return kBridgeDeviceNotFound;
    return inner_->Open(inner, port);
}

int NumberedTransport::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
    return inner_->SetTimeouts(readMs, writeMs);
}

// Calls itself to get through several traces, one behind the other.
NumberedTransport* NumberingOf(Transport& transport) {
    if (auto* traced = dynamic_cast<TraceTransport*>(&transport))
        return NumberingOf(traced->inner());
    return dynamic_cast<NumberedTransport*>(&transport);
}

int LineNumberOf(Transport& transport, uint32_t index) {
    // The station's own numbering when it is there: a number, not a text to parse.
    if (NumberedTransport* numbered = NumberingOf(transport)) {
        // Before the first count the list is empty, so the text query below is used, and that
        // query makes the count.
        if (index < numbered->Numbering().size()) return numbered->Numbering()[index].line;
    }
    std::string text;
    if (transport.GetProductString(index, text, kLineNumber) == kBridgeSuccess) {
        char* end = nullptr;
        const long line = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a positive number: "4" gives 4, while "4x" or "0" falls back to
        // the position.
        if (!text.empty() && *end == 0 && line > 0) return static_cast<int>(line);
    }
    return static_cast<int>(index) + 1;
}

std::string PortPathOf(Transport& transport, uint32_t index) {
    std::string text;
    if (transport.GetProductString(index, text, kPortPath) != kBridgeSuccess) text.clear();
    return text;
}

bool PinCurrentLines(Transport& transport, const StationLayout& layout, StationLayout& pinned,
                     std::vector<std::string>& leftOut, std::string& error) {
    pinned = layout;
    leftOut.clear();
    uint32_t count = 0;
    if (transport.GetNumDevices(count) != kBridgeSuccess) {
        error = transport.LastError();
        if (error.empty()) error = "the programmers can not be listed";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const std::string port = PortPathOf(transport, i);
        if (port.empty()) {
            std::string serial;
            if (transport.GetProductString(i, serial, kSerialNumber) != kBridgeSuccess)
                serial.clear();
            // An unknown serial number is added as "", so `leftOut` still has one entry for each
            // device left out.
            leftOut.push_back(serial);
            continue;
        }
        pinned.portOfLine[LineNumberOf(transport, i)] = port;
    }
    return true;
}

}  // namespace plink
