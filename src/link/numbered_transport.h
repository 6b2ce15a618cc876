#pragma once
// Puts the devices of another transport in line order (line_numbers.h) and tells
// each one's line: every program reaches the programmers through it, so that
// the console's SN column, Tavik's programmer and kvz's programmer N agree.
#include <memory>
#include <string>
#include <vector>

#include "link/line_numbers.h"
#include "link/transport.h"

namespace plink {

class NumberedTransport final : public Transport {
public:
    NumberedTransport(std::unique_ptr<Transport> inner, StationLayout layout = {});
    // Lists no device and says `refusal` as its last error: a station file that
    // can not be read numbers nothing rather than numbering wrongly.
    NumberedTransport(std::unique_ptr<Transport> inner, std::string refusal);

    // Counts the other transport's devices and numbers them again.
    int GetNumDevices(uint32_t& count) override;
    // kLineNumber and kLinePlace are answered here, the rest by the other transport.
    int GetProductString(uint32_t index, std::string& text, uint32_t selector) override;
    int Open(uint32_t index, std::unique_ptr<Port>& port) override;
    int SetTimeouts(uint32_t readMs, uint32_t writeMs) override;
    std::string LastError() const override {
        return refusal_.empty() ? inner_->LastError() : refusal_;
    }

    Transport& inner() { return *inner_; }

    // The station layout it numbers by; empty: port order only. A new one
    // numbers from the next device count on.
    const StationLayout& Layout() const { return layout_; }
    void SetLayout(StationLayout layout) { layout_ = std::move(layout); }

    // The numbering of the last device count; empty before one.
    const std::vector<NumberedDevice>& Numbering() const { return numbered_; }
    // Takes the numbering another transport of the same devices made at its
    // count: this one then opens by line without listing the devices again.
    void AdoptNumbering(std::vector<NumberedDevice> numbered) {
        numbered_ = std::move(numbered);
        counted_ = true;
    }

private:
    // The other transport's index of device `index`; false when there is none.
    bool Inner(uint32_t index, uint32_t& inner);

    std::unique_ptr<Transport> inner_;
    StationLayout layout_;
    std::string refusal_;
    std::vector<NumberedDevice> numbered_;
    bool counted_ = false;
};

// The numbering layer of `transport`, also behind a trace; nullptr when none.
NumberedTransport* NumberingOf(Transport& transport);

// The station layout that pins the lines as `transport` numbers them now:
// `layout`'s lines, each listed device's port at its present line (a line whose
// programmer is out keeps its port). Devices whose port is unknown can not be
// pinned: their serial numbers go to `leftOut`. False, with `error`, when the
// devices can not be listed.
bool PinCurrentLines(Transport& transport, const StationLayout& layout, StationLayout& pinned,
                     std::vector<std::string>& leftOut, std::string& error);

// The line number of device `index` of a transport: what it tells with
// kLineNumber, or the position (index + 1) where it tells none.
int LineNumberOf(Transport& transport, uint32_t index);

// The port path of device `index`, "" when unknown.
std::string PortPathOf(Transport& transport, uint32_t index);

}  // namespace plink
