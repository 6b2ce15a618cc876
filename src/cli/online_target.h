#pragma once
// What `kvz program`, `kvz erase` and `kvz read` share: the console's on-line
// settings (product, ID code, power) from its INI file with the command line's
// changes for this run only, and the programmer opened, reset and read as
// On-line Test does before the Single Operation dialog.
#include <string>

#include "cli/operation_loop.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/settings_options.h"
#include "formats/product_line.h"
#include "operations/console_state.h"

namespace cli {

// The help lines of --product, --id, --id-string, --id-file and --power, the
// same for every on-line command.
inline constexpr const char kOnlineSettingsHelp[] =
    "  --product NAME   product of MCUType.mcu for this run (the INI file is not\n"
    "                   changed)\n" KVZ_ID_HELP KVZ_POWER_HELP;

struct OnlineTarget {
    FoundProgrammer programmer;
    operations::ConsoleState console;
    std::string productText;  // what static 1048 would show
    bool productKnown = false;
};

// The on-line settings of this run into `target.console` and `state`: the
// product (a --product NAME checked against MCUType.mcu first), its type code
// and memory map when MCUType.mcu lists it, the power output and the ID code.
// No programmer is touched. Returns kOk, or kUsage after saying why not.
int TakeOnlineSettings(Context& ctx, const char* command, const SettingsOptions& options,
                       plink::LinkState& state, OnlineTarget& target);

// Opens the programmer `name` and resets and reads it through `link`. Returns
// kOk, or an exit code after telling the operator why not (the programmer is
// then closed again).
int OpenOnlineProgrammer(Context& ctx, Session& session, plink::Link& link, const char* command,
                         const std::string& name, OnlineTarget& target);

// Both steps above, with the session's own link.
int OpenOnlineTarget(Context& ctx, Session& session, const char* command, const std::string& name,
                     const SettingsOptions& options, OnlineTarget& target);

// The block of `blocks` that a name of a --blocks LIST means: the block's name
// as the dialogs list it, without "Block " ("A", "3"), in any case, blanks
// around and a leading "Block " ignored. Its index, or -1 for none.
int FindBlockNamed(const std::vector<formats::BlockItem>& blocks, const std::string& name);

// The names of `blocks` as a LIST gives them, joined by `separator`.
std::string BlockNames(const std::vector<formats::BlockItem>& blocks, const std::string& separator);

// Releases and closes the programmer, if still open.
void CloseOnlineTarget(Session& session, plink::Link& link, OnlineTarget& target);
void CloseOnlineTarget(Session& session, OnlineTarget& target);

}  // namespace cli
