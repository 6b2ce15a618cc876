// Eight programmers at once against one, on a simulated station on the real
// clock: `kvz load FILE --programmers all` of 2048 pages and `kvz program FILE
// --programmers all` of 256 pages, each against the same command with
// --programmer 1. The virtual programmers answer at their own pace (sim::Timing:
// store write, target page programmed and read back) and the Loading dialog
// sends at its own (two pages per 10 ms tick off-line, one page per 35 ms tick
// on-line for a type-3 product), so the wall times are set by that pacing as on
// a station; what the simulator cannot show is USB latency (a bridge call here
// costs microseconds). Measured: the wall time of the whole command (open, reset,
// settings, transfer, verdict, history log; the page image is made beforehand,
// so both reuse it), and the CPU time of the process (getrusage, every thread).
// Asserted: eight take at most 1.05 x the wall time of one, and use at most 10%
// of one core over their run (on-line: without the simulator's rewrites of its
// target files, see TargetKeepingCpuSeconds). A bound missed fails the program.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "sim/station.h"
#include "support/test_station.h"

namespace {

namespace fs = std::filesystem;

bool outOfBounds = false;  // a figure failed its bound

// `pages` pages from `firstPage` on in 32-byte records; byte i of a record of the
// file's page p is p + i.
std::string MotFile(const std::string& path, uint32_t firstPage, int pages) {
    return testing_support::SRecordFile()
        .Range(
            firstPage * 256, (firstPage + static_cast<uint32_t>(pages)) * 256,
            [firstPage](uint32_t address) {
                return static_cast<uint8_t>(address / 256 - firstPage + address % 32);
            },
            32)
        .Write(path);
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
    int exit = -1;
    double wallS = 0, cpuS = 0;
    std::string err;
};

Measured RunKvz(const std::string& station, const std::string& folder, const std::string& name,
                std::vector<std::string> args) {
    std::ostringstream out, err;
    base::SteadyClock clock;
    cli::CliOperator op(err, true, false);
    cli::Context ctx(std::move(args), out, err);
    ctx.yes = true;
    ctx.simFolder = station;
    ctx.programFolder = folder;
    ctx.op = &op;
    ctx.clock = &clock;
    Measured m;
    for (const auto& command : cli::Commands()) {
        if (command.name != name) continue;
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        m.exit = command.run(ctx);
        m.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m.cpuS = CpuSeconds() - cpu;
    }
    m.err = err.str();
    return m;
}

// What the simulator alone spends keeping the targets' flash during an on-line
// run: SimPort rewrites NN.target (address 0 to the highest page programmed)
// through a temporary and a rename after every page. The same writes, `targets`
// x `pages`, each as short as it can have been: a lower bound of that cost.
double TargetKeepingCpuSeconds(const std::string& folder, uint32_t firstPage, int pages,
                               int targets) {
    const double cpu = CpuSeconds();
    for (int t = 0; t < targets; ++t) {
        for (int k = 1; k <= pages; ++k) {
            const std::string flash((firstPage + static_cast<uint32_t>(k)) * 256, '\xFF');
            if (!sim::WriteFileAtomically(folder + "calibration.target", flash, false)) return 0;
        }
    }
    return CpuSeconds() - cpu;
}

// online: 0 load, 1 program; pages.
void BM_EightAgainstOne(benchmark::State& state) {
    const bool online = state.range(0) != 0;
    const int pages = static_cast<int>(state.range(1));
    const std::string product = online ? "OV30D256NP" : "OV20X512GP";
    const uint32_t firstPage = online ? 0xC00 : 0x800;
    const fs::path root = fs::temp_directory_path() / ("kvz_side_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string folder = root.string() + "/";
    testing_support::WriteMcuFile(folder);
    sim::Station station(folder + "station");
    if (const base::Status created = station.Create(8, product, 0x50); !created)
        return state.SkipWithError(created.error().Message().c_str());
    const std::string file = MotFile(folder + "app.mot", firstPage, pages);
    // The page image is made before anything is timed: both runs reuse it.
    if (RunKvz("", folder, "image", {file}).exit != 0)
        return state.SkipWithError("the page image was not made");

    const std::string command = online ? "program" : "load";
    std::vector<std::string> options = {"--product", product, "--power", "0"};
    Measured one, eight;
    for (auto _ : state) {
        std::vector<std::string> args = {file, "--programmer", "1"};
        args.insert(args.end(), options.begin(), options.end());
        one = RunKvz(folder + "station", folder, command, args);
        args = {file, "--programmers", "all"};
        args.insert(args.end(), options.begin(), options.end());
        eight = RunKvz(folder + "station", folder, command, args);
    }
    const double simulatorS = online ? TargetKeepingCpuSeconds(folder, firstPage, pages, 8) : 0;
    fs::remove_all(root);
    if (one.exit != 0 || eight.exit != 0) {
        outOfBounds = true;
        const std::string why = "kvz " + command + " failed: " + one.err + eight.err;
        return state.SkipWithError(why.c_str());
    }
    const double ratio = eight.wallS / one.wallS;
    // Off-line, the simulator writes each store once, at the end: what is
    // measured is the process's CPU. On-line, the simulator's rewrites of the
    // targets' flash files are taken out (a lower bound of them, so the rest is
    // an upper bound of what kvz and the virtual programmers' logic cost).
    const double core = (eight.cpuS - simulatorS) / eight.wallS;
    state.counters["one_wall_s"] = one.wallS;
    state.counters["eight_wall_s"] = eight.wallS;
    state.counters["wall_ratio"] = ratio;
    state.counters["one_cpu_s"] = one.cpuS;
    state.counters["eight_cpu_s"] = eight.cpuS;
    state.counters["eight_core_share"] = core;
    state.counters["eight_sim_files_cpu_s"] = simulatorS;
    std::printf(
        "kvz %s, %d pages: one %.3f s wall, %.3f s CPU; eight %.3f s wall (%.3f x one), "
        "%.3f s CPU in all (%.1f%% of one core), %.3f s of it the simulator's target "
        "files: %.1f%% of one core without them\n",
        command.c_str(), pages, one.wallS, one.cpuS, eight.wallS, ratio, eight.cpuS,
        eight.cpuS / eight.wallS * 100, simulatorS, core * 100);
    if (ratio > 1.05 || core > 0.10) {
        outOfBounds = true;
        state.SkipWithError(ratio > 1.05 ? "eight took more than 1.05 x the wall time of one"
                                         : "eight used more than 10% of one core");
    }
}

BENCHMARK(BM_EightAgainstOne)
    ->ArgNames({"online", "pages"})
    ->Args({0, 2048})
    ->Args({1, 256})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A figure out of bounds fails the run, so that a script notices.
    return outOfBounds ? 1 : 0;
}
