#pragma once
// Shows one device of another transport, found by its USB serial number, as
// the only device there is: device 0 while it is plugged in, none otherwise. A
// program written for one programmer (the self-test tool) can so be pointed at
// one programmer of many. Device indexes are looked up again whenever the
// other transport's device count changes.
#include <memory>
#include <string>
#include <vector>

#include "link/transport.h"

namespace plink {

class ChosenDeviceTransport final : public Transport {
public:
    ChosenDeviceTransport(std::unique_ptr<Transport> inner, std::string serial);

    int GetNumDevices(uint32_t& count) override;
    int GetProductString(uint32_t index, std::string& text, uint32_t selector) override;
    int Open(uint32_t index, std::unique_ptr<Port>& port) override;
    int SetTimeouts(uint32_t readMs, uint32_t writeMs) override;
    std::string LastError() const override { return inner_->LastError(); }

private:
    std::unique_ptr<Transport> inner_;
    std::string serial_;
    int64_t innerCount_ = -1;  // the other transport's count when `index_` was found
    int64_t index_ = -1;       // the chosen device's index there; -1: not plugged in
};

}  // namespace plink
