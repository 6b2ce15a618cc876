// Paced transfers on a simulated station, on the real clock: the Loading
// dialog's page ticks through the headless host, off-line (two pages per 10 ms
// tick) and on-line (one page per 60, 35 or 70 ms tick). Counters: the wall
// time of the page transfer and its ratio to the pacing floor, the pages
// divided by the pages per tick times the tick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/target_memory.h"
#include "base/clock.h"
#include "base/operator.h"
#include "console/discovery.h"
#include "formats/page_image.h"
#include "link/bridge.h"
#include "link/commands.h"
#include "operations/console_state.h"
#include "operations/file_data_dlg.h"
#include "sim/sim_transport.h"
#include "sim/station.h"
#include "support/test_station.h"
#include "ui/headless_host.h"

namespace {

namespace fs = std::filesystem;

class CountingOperator : public base::Operator {
public:
    base::Answer MessageBox(const base::Message& message) override {
        last = message.title + ": " + message.text;
        ++shown;
        return base::Answer::Ok;
    }
    int shown = 0;
    std::string last;
};

// `pages` pages from `first` on in 32-byte records; byte i of a record of the file's
// page p is p + i.
std::string MotFile(const std::string& path, uint32_t first, int pages) {
    const auto end = static_cast<uint32_t>(first + pages * 256);
    return testing_support::SRecordFile()
        .Range(
            first, end,
            [first](uint32_t address) {
                return static_cast<uint8_t>((address - first) / 256 + address % 32);
            },
            32)
        .Write(path);
}

// The first shipped product of type `type` whose user ROM holds `pages` pages: the
// target of an on-line run takes only pages of its memory.
formats::ProductLine ProductFor(char type, int pages) {
    auto lines = formats::ReadProductLines(testing_support::kShippedMcuFile);
    if (!lines) throw std::runtime_error(lines.error().Message());
    for (const auto& line : *lines) {
        const formats::MemoryMap map = formats::ComputeMemoryMap(line, 0);
        if (line.typeCode() == type && map.userRomEnd - map.userRomStart >= uint32_t(pages) * 256)
            return line;
    }
    throw std::runtime_error(std::string("no shipped product of type ") + type + " holds " +
                             std::to_string(pages) + " pages");
}

// offline: 1 or 0; type: the product's type code (a shipped product of that type);
// pages: off-line from 0x10000 into the programmer's store, on-line into the
// product's user ROM from its start.
void BM_PacedTransfer(benchmark::State& state) {
    const bool offline = state.range(0) != 0;
    const char type = static_cast<char>(state.range(1));
    const int pages = static_cast<int>(state.range(2));
    const formats::ProductLine product =
        offline ? testing_support::ShippedProductOfType(type) : ProductFor(type, pages);
    const uint32_t firstAddress =
        offline ? 0x10000 : formats::ComputeMemoryMap(product, 0).userRomStart;
    const fs::path folder =
        fs::temp_directory_path() / ("kvz_transfer_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string program = folder.string() + "/";
    sim::Station station(program + "station");
    fs::remove_all(program + "station");
    if (const base::Status created = station.Create(1, std::string(product.productName()));
        !created)
        return state.SkipWithError(created.error().Message().c_str());
    auto config = station.LoadOne(1);
    if (!config) return state.SkipWithError(config.error().Message().c_str());
    config->targetPower = 0x50;
    if (const base::Status saved = station.Save(*config); !saved)
        return state.SkipWithError(saved.error().Message().c_str());

    base::SteadyClock clock;
    CountingOperator op;
    auto transport = std::make_unique<sim::SimTransport>(program + "station", clock);
    transport->SetTargetMemory([](const std::string& name) {
        return app::TargetMemoryOf(testing_support::kShippedMcuFile, name);
    });
    plink::Bridge bridge(std::move(transport));
    plink::LinkState linkState;
    plink::Link link{bridge, clock, op, linkState};
    operations::ConsoleState console;
    console.ProgramFolder = program;
    console.OfflineMode = offline;
    console.motFilePath = MotFile(program + "app.mot", firstAddress, pages);
    console.motFileTitle = "app";
    linkState.SelectedProduct = product.productName();
    linkState.ProductTypeCode = type;
    linkState.PowerSetting = 0x50;
    // The image is made before the clock starts: the floor is about pacing.
    auto identity = formats::ReadSourceIdentity(console.motFilePath);
    const std::string image = console.PathOf(operations::kPageImageFile);
    if (!identity) return state.SkipWithError(identity.error().Message().c_str());
    if (auto built = formats::BuildPageImage(console.motFilePath, image, *identity); !built)
        return state.SkipWithError(built.error().Message().c_str());

    const int perTick = offline ? 2 : 1;
    const int tick = operations::CFileDataDlg::PacingMs(offline, type);
    const double floorMs = static_cast<double>((pages + perTick - 1) / perTick) * tick;
    double wallMs = 0;
    for (auto _ : state) {
        plink::BridgeHandle handle;
        if (!console::OpenProgrammer(link, 0, handle)) state.SkipWithError("programmer not opened");
        console.CurrentProgrammer = handle;
        const bool started =
            offline ? plink::SendSettingsBlock(link, handle, plink::kCmdStoreData)
                    : plink::ConnectTarget(link, handle) && plink::SendProgramCommand(link, handle);
        if (!started) state.SkipWithError(("not started: " + op.last).c_str());
        ui::HeadlessHost host(clock, op, [](const std::string&) {});
        host.runUnscriptedModals = true;
        operations::CFileDataDlg loading(host, link, console);
        base::TimePoint first{}, last{};
        host.afterTimer = [&](ui::Dialog&) {
            if (!loading.progress.Counted() || loading.progress.remaining >= loading.progress.total)
                return;  // no page sent yet
            if (first == base::TimePoint{}) first = clock.Now();
            last = clock.Now();
        };
        const int result = loading.DoModal();
        if (result != ui::kIdOk) state.SkipWithError(("transfer failed: " + op.last).c_str());
        // From the end of the first page tick to the end of the final status
        // tick: one period per page tick.
        wallMs = std::chrono::duration<double, std::milli>(last - first).count();
        bridge.BridgeClose(handle);
    }
    const double paced = floorMs;
    state.counters["floor_ms"] = paced;
    state.counters["wall_ms"] = wallMs;
    state.counters["ratio"] = paced > 0 ? wallMs / paced : 0;
    fs::remove_all(folder);
}

BENCHMARK(BM_PacedTransfer)
    ->ArgNames({"offline", "type", "pages"})
    ->Args({1, '1', 2048})
    ->Args({0, '3', 256})
    ->Args({0, '2', 128})
    ->Args({0, '1', 128})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
