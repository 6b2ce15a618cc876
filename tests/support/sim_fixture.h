#pragma once
// A simulated station in a temporary folder, driven on a virtual clock through a
// traced bridge, with a scripted operator: the bench every link, operation and
// window test stands on.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "link/bridge.h"
#include "link/link_control.h"
#include "sim/sim_transport.h"
#include "sim/station.h"
#include "support/scripted_operator.h"

namespace testing_support {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }  // ends in '/'

private:
    std::string path_;
};

class SimBench {
public:
    explicit SimBench(int programmers, const std::string& target = "OV10A116SP");

    // Plugs in `count` more programmers with empty stores.
    void AddProgrammers(int count);
    // Puts a record into programmer `number`'s store, as a finished load leaves it.
    void SetStoreRecord(int number, const plink::InfoRecord& record);
    // Changes programmer `number` (1-based) as `kvz sim set` would.
    void Set(int number, const std::string& assignment);
    // Trace lines written so far, and forgetting them.
    std::vector<std::string> Trace() const;
    void ClearTrace();
    // Lines of the trace that name device `index` with an operation, e.g. "BridgeWrite".
    int Count(const std::string& what) const;

    // Opens, configures, resets, releases and reads device `index`.
    plink::BridgeHandle Open(uint32_t index);

    TempFolder temp;
    std::string stationFolder;
    std::string tracePath;
    sim::Station station;
    base::VirtualClock clock;
    ScriptedOperator op;
    plink::LinkState state;
    std::unique_ptr<plink::Bridge> bridge;
    plink::Link link;
    // Whose product lines give the virtual targets their blocks and memory, read when
    // a programmer is opened: the shipped file unless a bench says otherwise.
    std::string mcuFile = KVZ_SHIPPED_MCU_FILE;

private:
    std::unique_ptr<sim::SimTransport> MakeTransport();
};

}  // namespace testing_support
