/*
 * Takes shared options out of the argument list and leaves the rest for other parsers. Each step
 * that refuses a value ends the parse with its exit code, which callers pass on unchanged. The
 * order of calls matters for the file argument, which is simply the first one without a leading
 * '-': options with values must be taken before it, or the 5 of "--power 5" would pass for the
 * file.
 */
#include "cli/options.h"

#include <algorithm>
#include <ostream>

#include "operations/settings.h"

namespace cli {

bool ParsePower(std::ostream& err, const std::string& who, const std::string& text, uint8_t& code) {
    // Spellings must match exactly, so "3.00" and "5V" are refused, and `code` is then left
    // untouched.
    if (text == "0" || text == "00" || text == "none") {
        code = operations::kPowerNone;
    } else if (text == "3" || text == "3.0" || text == "30") {
        code = operations::kPower3V;
    } else if (text == "5" || text == "5.0" || text == "50") {
        code = operations::kPower5V;
    } else {
        err << who
            << ": --power takes 0 (no output), 3 or 5 (volts), also written 00 or none, "
               "3.0 or 30, 5.0 or 50; not \""
            << text << "\"\n";
        return false;
    }
    return true;
}

int TakePower(std::vector<std::string>& args, std::ostream& err, const std::string& who,
              std::optional<uint8_t>& code) {
    std::optional<std::string> text;
    // Returns here both on a refusal and when the option is absent; in the second case r is kOk
    // and `code` keeps its value.
    if (const int r = TakeValue(args, err, who, "power", text); r != kOk || !text) return r;
    uint8_t parsed = 0;
    if (!ParsePower(err, who, *text, parsed)) return kUsage;
    code = parsed;
    return kOk;
}

int TakeProgrammerChoice(std::vector<std::string>& args, std::ostream& err,
                         const std::string& command, ProgrammersTaken taken,
                         ProgrammerChoice& choice) {
    const std::string who = "kvz " + command;
    // An option the command does not accept is not looked for, so it stays in `args`.
    if (taken != ProgrammersTaken::Many) {
        if (const int r = TakeName(args, err, who, "programmer", choice.one); r != kOk) return r;
    }
    if (taken != ProgrammersTaken::One) {
        std::optional<std::string> listed;
        if (const int r = TakeName(args, err, who, "programmers", listed); r != kOk) return r;
        if (listed) {
            // Parsed into a local first, so that choice.many is set only from a list accepted in
            // full.
            ProgrammerList list;
            if (const int r = ParseProgrammerList(err, who, *listed, list); r != kOk) return r;
            choice.many = list;
        }
    }
    if (choice.one && choice.many)
        return WrongCommandLine(err, command,
                                "give --programmer N or --programmers LIST, not both");
    if (!choice.one && !choice.many && taken != ProgrammersTaken::Many) {
        return WrongCommandLine(
            err, command,
            std::string(taken == ProgrammersTaken::One ? "--programmer N is needed"
                                                       : "--programmer N or --programmers LIST "
                                                         "is needed") +
                " ('kvz list' shows the numbers)");
    }
    return kOk;
}

int TakeShortOption(std::vector<std::string>& args, std::ostream& err, const std::string& who,
                    const std::string& flag, std::optional<std::string>& value) {
    // Only an argument equal to the flag counts, so "-oFILE" is not recognised. The first
    // occurrence is taken and a repeated one stays in `args`.
    const auto at = std::find(args.begin(), args.end(), flag);
    if (at == args.end()) return kOk;
    if (at + 1 == args.end()) {
        err << who << ": " << flag << " needs a value\n";
        return kUsage;
    }
    if ((at + 1)->empty()) {
        err << who << ": " << flag << " is given an empty value\n";
        return kUsage;
    }
    // Copied before the erase, which invalidates `at`. The range removes two arguments, the flag
    // and its value.
    value = *(at + 1);
    args.erase(at, at + 2);
    return kOk;
}

int TakeOutput(std::vector<std::string>& args, std::ostream& err, const std::string& who,
               std::optional<std::string>& file) {
    // The long form is tried first; once it gives a file, -o is not looked for and stays in
    // `args`.
    if (const int r = TakeName(args, err, who, "output", file); r != kOk || file) return r;
    return TakeShortOption(args, err, who, "-o", file);
}

int TakeFileArgument(std::vector<std::string>& args, std::ostream& err, const std::string& command,
                     std::string& file) {
    // Empty arguments are passed over, and so is a lone "-".
    const auto at = std::find_if(args.begin(), args.end(),
                                 [](const std::string& a) { return !a.empty() && a[0] != '-'; });
    if (at == args.end()) return WrongCommandLine(err, command, "FILE.mot is needed");
    file = *at;
    args.erase(at);
    return kOk;
}

}  // namespace cli
