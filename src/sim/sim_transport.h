#pragma once
// The simulated station as a transport: each plugged virtual programmer of the
// station folder is one device, in the order of the port paths. Programs
// reach it exactly as they reach USB programmers.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "link/transport.h"
#include "sim/station.h"
#include "sim/virtual_programmer.h"

namespace sim {

// The memory of a target product, by its name as NN.prog gives it.
using TargetMemoryOf = std::function<TargetMemory(const std::string& product)>;

class SimTransport final : public plink::Transport {
public:
    SimTransport(std::string folder, base::Clock& clock,
                 std::function<void(const std::string&)> warn = {}, Timing timing = {});

    int GetNumDevices(uint32_t& count) override;
    int GetProductString(uint32_t index, std::string& text, uint32_t selector) override;
    int Open(uint32_t index, std::unique_ptr<plink::Port>& port) override;
    int SetTimeouts(uint32_t readMs, uint32_t writeMs) override;
    std::string LastError() const override { return lastError_; }
    // Where the virtual targets learn their flash blocks (for 'E') and memory
    // areas (for 'P'); without it no block can be erased and no page programmed.
    void SetTargetMemory(TargetMemoryOf memoryOf) { memoryOf_ = std::move(memoryOf); }

    // The plugged programmers of the last scan, in device order; empty before one.
    const std::vector<ProgrammerConfig>& Devices() const { return plugged_; }
    // Takes the devices another transport of the same folder scanned: this one
    // then opens by index without reading the folder again (Open still reads the
    // one programmer it opens afresh).
    void AdoptDevices(std::vector<ProgrammerConfig> plugged) {
        plugged_ = std::move(plugged);
        scanned_ = true;
    }

private:
    void Rescan();

    Station station_;
    base::Clock& clock_;
    std::function<void(const std::string&)> warn_;
    Timing timing_;
    TargetMemoryOf memoryOf_;
    std::vector<ProgrammerConfig> plugged_;  // as of the last device count
    bool scanned_ = false;
    std::shared_ptr<uint32_t> readTimeoutMs_ = std::make_shared<uint32_t>(500);
    std::string lastWarning_;
    // Damaged stores already reported, by file and its version: each damage is
    // told once, not at every scan that opens the programmer.
    std::set<std::string> damageReported_;
    std::string lastError_;
};

// The store file of a programmer: the record, then the pages. No file is an
// empty store; a damaged one an error (and the programmer starts empty).
base::Result<Store> LoadStore(const std::string& path);
std::string StoreBytes(const Store& store);

}  // namespace sim
