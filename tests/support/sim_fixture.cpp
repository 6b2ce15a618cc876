/*
 * Builds and drives a simulated station in a temporary folder. Constructing a SimBench creates the
 * station, then the traced bridge, then the link over that bridge. Set, AddProgrammers and
 * SetStoreRecord change what the station holds, while Trace and Count read back the file the
 * bridge's trace goes to.
 */
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/target_memory.h"
#include "console/discovery.h"
#include "link/trace_transport.h"
#include "sim/sim_transport.h"
#include "support/succeeded.h"
#include "support/test_station.h"

namespace testing_support {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvz-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    // mkdtemp fills in the X's inside `pattern`, so the result is copied before that string goes.
    // Callers append names directly, hence the '/'.
    path_ = std::string(made) + "/";
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

SimBench::SimBench(int programmers, const std::string& target)
    : stationFolder(temp.path() + "station/"),
      tracePath(temp.path() + "trace.txt"),
      station(stationFolder),
      link{*(bridge =
                 [&] {
                     // Runs while `link` is being initialised. `bridge` must stay declared before
                     // `link`, or its own initialisation would come after this assignment. mcuFile
                     // is declared later and does not exist yet, so nothing here may read it.
                     EXPECT_TRUE(testing_support::Succeeded(station.Create(programmers, target)));
                     auto sink = std::make_shared<plink::TraceSink>(
                         tracePath, [](const std::string& text) { ADD_FAILURE() << text; });
                     return std::make_unique<plink::Bridge>(
                         std::make_unique<plink::TraceTransport>(MakeTransport(), sink));
                 }()),
           clock, op, state} {
    // The on-line product as the console would hold it: the targets' own, as shipped.
    const formats::ProductLine product = ShippedProduct(target);
    state.SelectedProduct = product.productName();
    state.ProductTypeCode = product.typeCode();
}

std::unique_ptr<sim::SimTransport> SimBench::MakeTransport() {
    auto transport = std::make_unique<sim::SimTransport>(stationFolder, clock);
    // Looked up when a programmer is opened, so a bench may name its file later.
    transport->SetTargetMemory(
        [this](const std::string& product) { return app::TargetMemoryOf(mcuFile, product); });
    return transport;
}

void SimBench::Set(int number, const std::string& assignment) {
    auto config = station.LoadOne(number);
    ASSERT_TRUE(config) << config.error().Message();
    // A failed ASSERT leaves this function, not the test; a refused assignment is therefore never
    // saved.
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, assignment)));
    ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
}

void SimBench::AddProgrammers(int count) {
    const auto all = station.Load();
    ASSERT_TRUE(all) << all.error().Message();
    // Assumes numbers without gaps from 1: with 2 present and a count of 3, it adds 3, 4 and 5,
    // the first with serial VB100003.
    const int first = static_cast<int>(all->size()) + 1;
    for (int n = first; n < first + count; ++n) {
        sim::ProgrammerConfig config;
        config.number = n;
        config.serial = "VB" + std::to_string(100000 + n);
        ASSERT_TRUE(testing_support::Succeeded(station.Save(config)));
    }
}

void SimBench::SetStoreRecord(int number, const plink::InfoRecord& record) {
    // A fresh store with no pages: whatever the programmer's store file held before is replaced.
    sim::Store store;
    store.record = record;
    ASSERT_TRUE(testing_support::Succeeded(
        sim::WriteFileAtomically(station.PathOf(number, "store"), sim::StoreBytes(store))));
}

std::vector<std::string> SimBench::Trace() const {
    std::vector<std::string> lines;
    std::ifstream in(tracePath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void SimBench::ClearTrace() {
    std::ofstream(tracePath, std::ios::trunc);
}

int SimBench::Count(const std::string& what) const {
    int n = 0;
    for (const auto& line : Trace()) {
        // Counts lines, not occurrences: a line that has the text twice adds one.
        if (line.find(what) != std::string::npos) ++n;
    }
    return n;
}

plink::BridgeHandle SimBench::Open(uint32_t index) {
    plink::BridgeHandle handle;
    EXPECT_TRUE(console::OpenProgrammer(link, index, handle));
    return handle;
}

}  // namespace testing_support
