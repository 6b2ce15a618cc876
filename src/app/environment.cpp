#include "app/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "link/serial_transport.h"
#include "link/trace_transport.h"
#include "sim/sim_transport.h"

namespace app {

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/') + 1);
}

TransportChoice ChoiceFromEnvironment() {
    TransportChoice choice;
    if (const char* sim = std::getenv("BRISKO_SIM")) choice.simFolder = sim;
    if (const char* trace = std::getenv("BRISKO_TRACE")) choice.traceFile = trace;
    return choice;
}

std::unique_ptr<plink::Transport> MakeTransport(const TransportChoice& choice, base::Clock& clock,
                                               std::function<void(const std::string&)> warn) {
    std::unique_ptr<plink::Transport> transport;
    if (!choice.simFolder.empty()) {
        transport = std::make_unique<sim::SimTransport>(choice.simFolder, clock, warn);
    } else {
        transport = std::make_unique<plink::SerialTransport>();
    }
    if (!choice.traceFile.empty()) {
        auto sink = std::make_shared<plink::TraceSink>(choice.traceFile, std::move(warn));
        transport = std::make_unique<plink::TraceTransport>(std::move(transport), sink);
    }
    return transport;
}

}  // namespace app
