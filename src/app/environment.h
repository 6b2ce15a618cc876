#pragma once
// What every program does before its first window: find its folder and choose the
// transport (USB, or the simulated station of BRISKO_SIM), traced when
// BRISKO_TRACE names a file.
#include <functional>
#include <memory>
#include <string>

#include "link/transport.h"

namespace formats {
class ProductCatalog;
}
namespace base {
class Clock;
}

namespace app {

// The folder of the running program, ending in '/'.
std::string ProgramFolder();

struct TransportChoice {
    std::string simFolder;  // empty: the USB bridges
    std::string traceFile;  // empty: no trace
    // The folder whose "MCUType.mcu" gives the simulated targets their flash
    // blocks; empty: the running program's share folder.
    std::string programFolder;
    // The data folder, whose station file pins line numbers to USB ports; empty:
    // no station file, the port path order.
    std::string dataFolder;
    // MCUType.mcu read once for the simulated targets of a whole command;
    // nullptr: read at each question.
    std::shared_ptr<formats::ProductCatalog> products;
};

// BRISKO_SIM and BRISKO_TRACE.
TransportChoice ChoiceFromEnvironment();

// The trace file of `choice`, opened (made when missing) to be sure it may be
// written; false with a message naming it and the reason it is refused. A program
// that gets false does not start.
bool CheckTraceFile(const TransportChoice& choice, std::string& error);

// The station file of `choice`'s data folder read to be sure it is understood;
// false with a message naming it and the reason. A program that gets false does
// not start: a misread file would number the programmers wrongly.
bool CheckStationFile(const TransportChoice& choice, std::string& error);

// The programmers are numbered by the station file of the data folder, or by
// port path (link/line_numbers.h). `warn` receives problems that do not stop the program (a trace
// file that cannot be written).
std::unique_ptr<plink::Transport> MakeTransport(const TransportChoice& choice, base::Clock& clock,
                                                std::function<void(const std::string&)> warn);

}  // namespace app
