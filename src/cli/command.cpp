/*
 * Keeps the table of commands and turns command-line arguments into checked values. Registrars
 * fill the table during static initialization, and lookups and usage messages read it afterwards.
 * The option parsers share one argument vector: each removes what it recognizes, so a command
 * calls them first and RefuseRest last, which refuses the remainder. A Context carries the streams
 * and folders of one run and hands its parts the same product catalog.
 */
#include "cli/command.h"

#include <algorithm>
#include <charconv>
#include <ostream>

#include "formats/mcu_file.h"

namespace cli {

namespace {
std::vector<Command>& Table() {
    // Local to the function so that it is constructed at the first registration. Registrars in
    // different source files run in no fixed order, and a table at namespace scope might not exist
    // yet when the first one runs.
    static std::vector<Command> table;
    return table;
}
}  // namespace

void Register(Command command) {
    auto& table = Table();
    table.push_back(std::move(command));
    // Sorted after each insertion, so the order of Commands() does not depend on which registrar
    // ran first. Both steps can move elements, so a pointer from FindCommand holds only until the
    // next registration.
    std::sort(table.begin(), table.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
}

const std::vector<Command>& Commands() {
    return Table();
}

const Command* FindCommand(const std::string& name) {
    for (const auto& command : Table()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string UsageOf(const Command& command) {
    const size_t end = command.help.find("\n\n");
    // Keeps the first of the two line ends, so the usage finishes with a complete line. Help
    // without an empty line is returned whole.
    return end == std::string::npos ? command.help : command.help.substr(0, end + 1);
}

int WrongCommandLine(std::ostream& err, const std::string& name, const std::string& why) {
    if (!why.empty()) err << "kvz " << name << ": " << why << "\n";
    // A name that is not in the table prints no usage; the result is kUsage all the same.
    if (const Command* command = FindCommand(name)) err << UsageOf(*command);
    return kUsage;
}

int RefuseRest(const std::vector<std::string>& args, std::ostream& err, const std::string& name) {
    if (args.empty()) return kOk;
    const std::string& first = args.front();
    // A lone "-" counts as an argument, since it commonly stands for standard input; "-x" and
    // "--wait" are called options.
    const bool option = first.size() > 1 && first[0] == '-';
    return WrongCommandLine(err, name,
                            (option ? "unknown option " : "unexpected argument ") + first);
}

std::string Context::McuFilePath() const {
    return (shareFolder.empty() ? programFolder : shareFolder) + formats::kMcuFileName;
}

Context Context::Part(std::ostream& output, std::ostream& errors) {
    Context part({}, output, errors);
    part.in = in;
    part.yes = yes;
    part.errTerminal = errTerminal;
    part.programFolder = programFolder;
    part.shareFolder = shareFolder;
    part.simFolder = simFolder;
    part.op = op;
    part.clock = clock;
    // Calls Products() instead of copying the field, so the catalog is made now if it was not yet.
    // Copying a null pointer would let each part make a catalog of its own.
    part.products = Products();
    return part;
}

std::shared_ptr<formats::ProductCatalog> Context::Products() {
    // The path is worked out at the first call only, so the folders have to be set before it.
    if (!products) products = std::make_shared<formats::ProductCatalog>(McuFilePath());
    return products;
}

bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value) {
    const std::string flag = "--" + name;
    for (size_t i = 0; i < args.size(); ++i) {
        // The next argument is taken as the value whatever it looks like: "--wait --from-current"
        // yields "--from-current", which TakeNumber then refuses. Only the first occurrence is
        // removed; a repeated option stays in args for RefuseRest.
        if (args[i] == flag && i + 1 < args.size()) {
            value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
            return true;
        }
        // The '=' is part of the prefix, so "--waiting=3" does not match "--wait". "--wait="
        // matches with an empty value, which TakeRaw refuses.
        if (args[i].rfind(flag + "=", 0) == 0) {
            value = args[i].substr(flag.size() + 1);
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
    const auto it = std::find(args.begin(), args.end(), "--" + name);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

namespace {

// Takes the raw value; false after saying so when "--name" is last with no value
// or is given an empty one, which no option takes: '' from an unset shell
// variable must not pass for "not given" nor reach a parser that reads it as
// something.
bool TakeRaw(std::vector<std::string>& args, std::ostream& err, const std::string& who,
             const std::string& name, std::optional<std::string>& value, bool& bad) {
    bad = false;
    std::string text;
    if (TakeOption(args, name, text)) {
        if (text.empty()) {
            err << who << ": --" << name << " is given an empty value\n";
            bad = true;
            return false;
        }
        value = text;
        return true;
    }
    // TakeOption leaves a flag with nothing after it in place, so it is still the last argument
    // here. False with `bad` unset means the option was simply not given.
    if (!args.empty() && args.back() == "--" + name) {
        err << who << ": --" << name << " needs a value\n";
        bad = true;
    }
    return false;
}

}  // namespace

int TakeValue(std::vector<std::string>& args, std::ostream& err, const std::string& who,
              const std::string& name, std::optional<std::string>& value) {
    bool bad = false;
    TakeRaw(args, err, who, name, value, bad);
    return bad ? kUsage : kOk;
}

bool CheckText(std::ostream& err, const std::string& who, const std::string& option,
               const std::string& value) {
    if (value.empty()) {
        err << who << ": " << option << " is given an empty value\n";
        return false;
    }
    for (const char c : value) {
        // Bytes above 0x7F are refused whether char is signed or not: they are either negative,
        // and so below 0x20, or greater than 0x7E.
        if (c < 0x20 || c > 0x7E) {
            err << who << ": " << option
                << " takes printable ASCII characters only (no accents, no control "
                   "characters)\n";
            return false;
        }
    }
    return true;
}

bool ParseNumber(std::ostream& err, const std::string& who, const std::string& option,
                 const std::string& text, int64_t min, int64_t max, int64_t& value) {
    int64_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto [at, fault] = std::from_chars(text.data(), end, parsed);
    // from_chars takes no leading blanks or '+', and `at != end` catches trailing text such as
    // "12x". A number too large for 64 bits is reported through `fault`. `value` changes only when
    // all checks pass.
    if (text.empty() || fault != std::errc() || at != end || parsed < min || parsed > max) {
        err << who << ": " << option << " takes a whole number from " << min << " to " << max
            << ", not \"" << text << "\"\n";
        return false;
    }
    value = parsed;
    return true;
}

int TakeText(std::vector<std::string>& args, std::ostream& err, const std::string& who,
             const std::string& name, std::optional<std::string>& value) {
    bool bad = false;
    if (!TakeRaw(args, err, who, name, value, bad)) return bad ? kUsage : kOk;
    // `value` is already set when the check refuses it, so callers have to go by the returned
    // code.
    return CheckText(err, who, "--" + name, *value) ? kOk : kUsage;
}

int TakeName(std::vector<std::string>& args, std::ostream& err, const std::string& who,
             const std::string& name, std::optional<std::string>& value) {
    bool bad = false;
    // Succeeds when a value was taken or the option was absent; only `bad` leads to kUsage.
    return TakeRaw(args, err, who, name, value, bad) || !bad ? kOk : kUsage;
}

int TakeNumber(std::vector<std::string>& args, std::ostream& err, const std::string& who,
               const std::string& name, int64_t min, int64_t max, std::optional<int64_t>& value) {
    std::optional<std::string> text;
    bool bad = false;
    if (!TakeRaw(args, err, who, name, text, bad)) return bad ? kUsage : kOk;
    int64_t number = 0;
    if (!ParseNumber(err, who, "--" + name, *text, min, max, number)) return kUsage;
    // Set only after the range check, so a refused number leaves the caller's optional as it was.
    value = number;
    return kOk;
}

}  // namespace cli
