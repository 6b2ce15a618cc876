#pragma once
// Option values that several commands take, one parser for each kind, and the
// groups of options commands share: the programmer choice, the power output and
// the output file. A value is accepted in the same spellings and refused with
// the same words by every command that takes the option. Each parser removes
// what it takes from `args` and returns kOk (the option there or not), or kUsage
// after telling `err` why; `who` is the command as messages show it ("kvz set").
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/programmer_list.h"

namespace cli {

// --power: the power output to the target. 0, 00 or none: no output; 3, 3.0 or
// 30: 3.0 V; 5, 5.0 or 50: 5.0 V (the numbers as the dialog shows them and as
// the settings file keeps them). `code` is the power code the programmer takes.
int TakePower(std::vector<std::string>& args, std::ostream& err, const std::string& who,
              std::optional<uint8_t>& code);
// The check of TakePower, for a value taken some other way; false after saying why.
bool ParsePower(std::ostream& err, const std::string& who, const std::string& text, uint8_t& code);

// The help lines of --power, the one place its values are told, and of the ways
// to give an ID code; the same for every command that takes them. (Macros, so
// that a command's help can hold them in one literal.)
#define KVZ_POWER_HELP                                                            \
    "  --power 0|3|5    power output to the target: none, 3.0 V or 5.0 V (also\n" \
    "                   written 00 or none, 3.0 or 30, 5.0 or 50)\n"
#define KVZ_ID_HELP                                                                     \
    "  --id HEX         the target's ID code, up to 14 hexadecimal digits, byte 0\n"    \
    "                   first; a shorter one fills the higher bytes with FF after\n"    \
    "                   a question (--yes answers it)\n"                                \
    "  --id-string TEXT the ID code as up to 7 characters, one byte each\n"             \
    "  --id - | --id-file FILE | --id-string -   the ID code from standard input or\n"  \
    "                   from FILE (yours, mode 600); in scripts, as --id shows it to\n" \
    "                   every user\n"
#define KVZ_PROGRAMMER_HELP \
    "  --programmer N   line number (1, 01) or USB serial number, as 'kvz list' shows\n"
inline constexpr const char kPowerHelp[] = KVZ_POWER_HELP;
inline constexpr const char kIdHelp[] = KVZ_ID_HELP;

// The programmers a command works on: --programmer N (its line number, as
// 'kvz list' shows it, or its USB serial number) or, where the command takes
// several, --programmers LIST|all.
struct ProgrammerChoice {
    std::optional<std::string> one;      // --programmer N
    std::optional<ProgrammerList> many;  // --programmers LIST|all
};

enum class ProgrammersTaken {
    One,        // --programmer N, needed
    OneOrMany,  // --programmer N or --programmers LIST|all, one of them needed
    Many,       // --programmers LIST|all, or none for every attached programmer
};

// Takes the programmer choice from `args`. A missing or doubled choice is a
// wrong command line: the command's usage is printed after the reason.
int TakeProgrammerChoice(std::vector<std::string>& args, std::ostream& err,
                         const std::string& command, ProgrammersTaken taken,
                         ProgrammerChoice& choice);

// "-x VALUE", an option of one letter, as given: kOk whether it is there or not,
// or kUsage after saying that it is last with no value or given an empty one.
int TakeShortOption(std::vector<std::string>& args, std::ostream& err, const std::string& who,
                    const std::string& flag, std::optional<std::string>& value);

// -o FILE or --output FILE: a file the command writes; not empty.
int TakeOutput(std::vector<std::string>& args, std::ostream& err, const std::string& who,
               std::optional<std::string>& file);

// The one argument that is not an option (FILE.mot): the first that does not
// start with '-'. Missing, it is a wrong command line.
int TakeFileArgument(std::vector<std::string>& args, std::ostream& err, const std::string& command,
                     std::string& file);

}  // namespace cli
