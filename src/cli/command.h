#pragma once
// The kvz command table. Each command lives in its own cmd_<name>.cpp and
// registers itself here; kvz's main only dispatches.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace formats {
class ProductCatalog;
}
namespace base {
class Clock;
class Operator;
}  // namespace base

namespace cli {

// Exit codes shared by every command.
enum Exit : int {
    kOk = 0,
    kFailed = 1,            // the operation ran and failed (a programmer error, a bad file, ...)
    kUsage = 2,             // the command line was wrong
    kNoProgrammer = 3,      // the programmer named is not there, or can not be opened
    kLogNotWritten = 6,     // the operation succeeded, but its history log entry was lost
    kJournalNotWritten = 8  // the operation succeeded, but its journal record was lost
};

class ProgressBoard;

struct Context {
    Context(std::vector<std::string> arguments, std::ostream& output, std::ostream& errors)
        : args(std::move(arguments)), out(output), err(errors) {}

    std::vector<std::string> args;  // arguments after the command name
    std::ostream& out;              // results
    std::ostream& err;              // progress and messages
    std::istream* in = nullptr;     // standard input, for "--id -"; nullptr: none
    bool json = false;              // --json: results as JSON on out
    bool yes = false;               // --yes: answer every question with yes
    bool colour = false;            // results coloured for a terminal (not with --json)
    bool errTerminal = false;       // stderr is a terminal: progress is redrawn in place
    // Where a programmer of a side-by-side run draws its progress on a terminal
    // (its row of the run's board); nullptr: on its own lines.
    ProgressBoard* progressBoard = nullptr;
    size_t progressRow = 0;
    std::string programFolder;     // folder of the console's files, ending in '/'
    std::string shareFolder;       // MCUType.mcu; empty: programFolder
    std::string simFolder;         // --sim or BRISKO_SIM; empty: real hardware
    base::Operator* op = nullptr;  // message boxes go to the terminal
    base::Clock* clock = nullptr;

    std::string McuFilePath() const;
    // MCUType.mcu, read at the first question and kept for the whole command
    // (made here when none was given; a slot shares its command's).
    std::shared_ptr<formats::ProductCatalog> products;
    std::shared_ptr<formats::ProductCatalog> Products();

    // A context for a part of this command's work, with streams of its own: the
    // same folders, station, product catalog, clock, operator and answers; no
    // arguments, no JSON, no colours, no progress board.
    Context Part(std::ostream& output, std::ostream& errors);
};

struct Command {
    std::string name;
    std::string synopsis;  // one line for `kvz --help`
    std::string help;      // full text for `kvz help NAME`
    std::function<int(Context&)> run;
    // false: runs even when the data folder or trace file is refused, and leaves
    // both as they are (kvz doctor reports on them).
    bool needsDataFolder = true;
};

// Registers a command; called by static Registrar objects in each cmd_*.cpp.
void Register(Command command);
const std::vector<Command>& Commands();
// The command named `name`; nullptr when there is none.
const Command* FindCommand(const std::string& name);

// A command's usage is the start of its help, up to the first empty line: the
// one text that `kvz help NAME` shows and a wrong command line prints.
std::string UsageOf(const Command& command);
// A wrong command line of the command `name`: "kvz NAME: why" (when given) and
// the command's usage on `err`. Returns kUsage.
int WrongCommandLine(std::ostream& err, const std::string& name, const std::string& why = "");
// The arguments no option took: kOk when none is left, otherwise a wrong command
// line naming the first one.
int RefuseRest(const std::vector<std::string>& args, std::ostream& err, const std::string& name);

struct Registrar {
    explicit Registrar(Command command) { Register(std::move(command)); }
};

// Small helpers for argument parsing shared by the commands.
// Removes "--name VALUE" (or "--name=VALUE") from args; returns true when present.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value);
// Removes the flag "--name" from args; returns true when present.
bool TakeFlag(std::vector<std::string>& args, const std::string& name);

// Takes "--name VALUE" as given into `value`: kOk whether it is there or not, or
// kUsage after telling `err` that "--name" is last with no value or is given an
// empty one (every parser below refuses those too).
int TakeValue(std::vector<std::string>& args, std::ostream& err, const std::string& who,
              const std::string& name, std::optional<std::string>& value);

// Option values, one parser per kind (cli/options.h has more). Each removes "--name VALUE" from
// args and returns kOk, whether the option was there or not (`value` is set when it was), or kUsage
// after telling `err` why the value is refused; the message names the option. `who` is the command
// as the messages show it ("kvz set").
//
// Words matched or stored as ASCII (names, lists, ID codes): not empty, printable
// ASCII only.
int TakeText(std::vector<std::string>& args, std::ostream& err, const std::string& who,
             const std::string& name, std::optional<std::string>& value);
// Names matched or opened as given (files, folders, programmers, whose USB serial
// numbers may hold any character): not empty.
int TakeName(std::vector<std::string>& args, std::ostream& err, const std::string& who,
             const std::string& name, std::optional<std::string>& value);
// Whole decimal numbers from `min` to `max`.
int TakeNumber(std::vector<std::string>& args, std::ostream& err, const std::string& who,
               const std::string& name, int64_t min, int64_t max, std::optional<int64_t>& value);

// The checks of the parsers above, for values taken some other way ("-n N", a
// positional argument). `option` is named in the message as given ("-n").
bool CheckText(std::ostream& err, const std::string& who, const std::string& option,
               const std::string& value);
bool ParseNumber(std::ostream& err, const std::string& who, const std::string& option,
                 const std::string& text, int64_t min, int64_t max, int64_t& value);

}  // namespace cli
