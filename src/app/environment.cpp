/*
 * Builds the chain of transports through which a program reaches its programmers, from a choice
 * that the environment fills in part. The base is the simulator when a simulator folder is given
 * and the serial transport otherwise; line numbering wraps it, and tracing wraps both when a trace
 * file is named. The two checks try the trace file and the station file on their own and give the
 * caller an error text, while building the chain returns a transport even when the station file
 * cannot be read.
 */
#include "app/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "app/program_folders.h"
#include "app/target_memory.h"
#include "formats/mcu_file.h"
#include "link/line_numbers.h"
#include "link/numbered_transport.h"
#include "link/serial_transport.h"
#include "link/trace_transport.h"
#include "sim/sim_transport.h"

namespace app {

std::string ProgramFolder() {
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // program at /opt/kvz/bin/kvz gives /opt/kvz/bin/, with the slash kept because callers append
    // file names directly.
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/') + 1);
}

TransportChoice ChoiceFromEnvironment() {
    TransportChoice choice;
    // A variable set to an empty string selects nothing, since the choice is tested for empty
    // strings.
    if (const char* sim = std::getenv("BRISKO_SIM")) choice.simFolder = sim;
    if (const char* trace = std::getenv("BRISKO_TRACE")) choice.traceFile = trace;
    return choice;
}

bool CheckTraceFile(const TransportChoice& choice, std::string& error) {
    if (choice.traceFile.empty()) return true;
    plink::TraceSink sink(choice.traceFile, nullptr);
    return sink.Ready(error);
}

bool CheckStationFile(const TransportChoice& choice, std::string& error) {
    if (choice.dataFolder.empty()) return true;
    const base::Result<plink::StationFile> read =
        plink::ReadStationFile(choice.dataFolder + plink::kStationFileName);
    if (!read) error = plink::StationFileSentence(read.error());
    return read.ok();
}

std::unique_ptr<plink::Transport> MakeTransport(const TransportChoice& choice, base::Clock& clock,
                                                std::function<void(const std::string&)> warn) {
    std::unique_ptr<plink::Transport> transport;
    if (!choice.simFolder.empty()) {
        // warn is copied here because the trace sink below may still take it by move.
        auto sim = std::make_unique<sim::SimTransport>(choice.simFolder, clock, warn);
        const std::string mcu =
            (choice.programFolder.empty() ? FoldersOfThisProgram().share : choice.programFolder) +
            formats::kMcuFileName;
        if (choice.products) {
            // The callback outlives this call, so it holds its own copy of the pointer, not a
            // reference to choice.
            sim->SetTargetMemory([products = choice.products](const std::string& product) {
                return TargetMemoryOf(*products, product);
            });
        } else {
            sim->SetTargetMemory(
                [mcu](const std::string& product) { return TargetMemoryOf(mcu, product); });
        }
        transport = std::move(sim);
    } else {
        transport = std::make_unique<plink::SerialTransport>();
    }
    base::Result<plink::StationFile> station = plink::StationFile{};
    if (!choice.dataFolder.empty())
        station = plink::ReadStationFile(choice.dataFolder + plink::kStationFileName);
    if (!station) {
        // A station file that fails to read does not stop the build: the numbering layer gets the
        // error sentence in place of a layout.
        transport = std::make_unique<plink::NumberedTransport>(
            std::move(transport), plink::StationFileSentence(station.error()));
    } else {
        transport =
            std::make_unique<plink::NumberedTransport>(std::move(transport), station->layout);
    }
    if (!choice.traceFile.empty()) {
        // Tracing goes on last, so calls reach it before the numbering layer.
        auto sink = std::make_shared<plink::TraceSink>(choice.traceFile, std::move(warn));
        transport = std::make_unique<plink::TraceTransport>(std::move(transport), sink);
    }
    return transport;
}

}  // namespace app
