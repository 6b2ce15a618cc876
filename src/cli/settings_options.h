#pragma once
// The settings options of every command that takes them (set, config, load,
// program, erase, read): --product, the ID code and --power, checked as the
// console's dialogs check them.
#include <optional>
#include <string>

#include "cli/command.h"
#include "formats/product_line.h"
#include "operations/settings.h"

namespace cli {

struct SettingsOptions {
    std::optional<std::string> product;  // as given
    std::optional<operations::IdInput> id;
    std::optional<uint8_t> power;  // power code

    bool Any() const { return product || id || power; }
};

// The ID code as the command line gives it, not yet checked as an ID code:
// --id HEX, --id - (the digits on standard input), --id-file FILE (the digits in
// a file of the user's alone), --id-string TEXT or --id-string - (the text on
// standard input). The ways besides --id HEX keep the code out of the process
// list.
struct IdOption {
    std::string text;
    bool asString = false;  // --id-string: one byte per character
};

// Takes the ID options from ctx.args. kOk, with `id` set when one was given, or
// kUsage after saying why not (two of them, an empty value, a file others may
// read, ...).
int TakeIdOption(Context& ctx, const char* command, std::optional<IdOption>& id);

// Takes the options from ctx.args, and with `file` the one argument besides them
// (FILE.mot); any other argument is a wrong command line. Returns kOk, or an
// exit code after saying why not: a bad value, or a short ID code the operator
// did not confirm.
int TakeSettingsOptions(Context& ctx, const char* command, SettingsOptions& options,
                        std::string* file = nullptr);

// The product line named `name` in the program folder's "MCUType.mcu"; nullopt
// after telling the operator why not, with `exit` (when given) kUsage for a name
// the file does not list, kFailed for a file that can not be read.
std::optional<formats::ProductLine> FindNamedProduct(Context& ctx, const char* command,
                                                     const std::string& name, int* exit = nullptr);

}  // namespace cli
