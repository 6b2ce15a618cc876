#pragma once
// What `kvz program` and `kvz erase` share: the programmer opened, reset and
// read as On-line Test does before the Single Operation dialog, and the
// console's on-line settings (product, ID code, power) from its INI file with
// the command line's changes for this run only.
#include <string>

#include "cli/command_host.h"
#include "cli/session.h"
#include "cli/settings_options.h"
#include "operations/console_state.h"

namespace cli {

struct OnlineTarget {
    FoundProgrammer programmer;
    console::ConsoleState console;
    std::string productText;  // what static 1048 would show
    bool productKnown = false;
};

// Opens the programmer `name` and fills `target`. Returns kOk, or an exit code
// after telling the operator why not (the programmer is then closed again).
int OpenOnlineTarget(Context& ctx, Session& session, const char* command, const std::string& name,
                     const SettingsOptions& options, OnlineTarget& target);

// Releases and closes the programmer, if still open.
void CloseOnlineTarget(Session& session, OnlineTarget& target);

}  // namespace cli
