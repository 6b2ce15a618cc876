#pragma once
// The LIST of --programmers, one parser for every command that takes several
// programmers: names separated by commas (line numbers or USB serial numbers),
// or "all". A name left empty or a programmer named twice is a wrong command line.
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/session.h"

namespace cli {

struct ProgrammerList {
    bool all = false;                // "all": every attached programmer
    std::vector<std::string> names;  // in the order given
};

// kOk, or kUsage after telling `err` why (`who` as "kvz load").
int ParseProgrammerList(std::ostream& err, const std::string& who, const std::string& text,
                        ProgrammerList& list);

// The attached programmers the list names, in its order (every one for "all"):
// kOk; kNoProgrammer for a name that is not attached, or "all" with none attached;
// kUsage for a programmer named twice (by its line and its serial number).
int ResolveProgrammerList(std::ostream& err, const std::string& who, const ProgrammerList& list,
                          const std::vector<FoundProgrammer>& attached,
                          std::vector<FoundProgrammer>& chosen);

}  // namespace cli
