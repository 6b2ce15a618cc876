// kvz: the programming console's operations on the command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/environment.h"
#include "app/program_folders.h"
#include "base/clock.h"
#include "base/temporary_files.h"
#include "cli/cli_operator.h"
#include "cli/command.h"
#include "formats/page_image.h"
#include "journal/journal.h"
#include "journal_pg/sender.h"
#include "operations/console_state.h"

namespace {

// The stream is the caller's choice: help that was asked for goes to standard output with exit 0,
// while a wrong command line puts the same text on standard error, out of the way of a script
// reading the result.
void PrintUsage(std::ostream& out) {
    out << "usage: kvz [--sim FOLDER] [--json] [--yes] COMMAND [ARGS...]\n"
           "       kvz --version\n\n"
           "kvz: the programming console's operations on the command line.\n\n"
           "Drives the programmers attached over USB, or the simulated station in FOLDER\n"
           "(also chosen with BRISKO_SIM=FOLDER). BRISKO_TRACE=FILE appends every bridge\n"
           "call to FILE, a new file or one of yours that nobody else may write; any other\n"
           "is refused and nothing runs. The data folder (BRISKO_DATA) and the files kept\n"
           "in it (settings, page image, journal, station file, sent-cursor) must be yours,\n"
           "and neither their group nor others may write them: any other is refused,\n"
           "named, and nothing runs. A write past the file size limit (ulimit -f) fails\n"
           "as on a full disk.\n\n"
           "ID codes in scripts: give them with --id-file FILE (a file of yours, mode 600)\n"
           "or --id - (read from standard input). --id HEX and --id-string TEXT show the\n"
           "code to every user of the computer in the process list.\n\n"
           "--json output is valid UTF-8. A text that is not (a file name, a garbled serial\n"
           "number) is written as the journal writes it: each byte that is not part of a\n"
           "UTF-8 character becomes the character of its value (byte FF is U+00FF).\n\n"
           "Commands:\n";
    for (const auto& command : cli::Commands()) {
        out << "  " << command.name;
        // Pads the name to ten columns so that the synopses line up: "load" gets six blanks. A
        // name of ten characters or more gets none.
        for (size_t i = command.name.size(); i < 10; ++i) out << ' ';
        out << command.synopsis << "\n";
    }
    out << "\n'kvz help COMMAND' tells more about one command.\n"
           "Exit codes: 0 done, 1 the operation failed, 2 wrong command line,\n"
           "3 the programmer named is not there or can not be opened, 4 the file, the\n"
           "product or the job was refused (nothing was sent), 5 cancelled (Ctrl-C, or\n"
           "a question not confirmed), 6 done, but the\n"
           "history log entry could not be written (the operation's own result stands),\n"
           "8 done, but its record could not be written to the production journal\n"
           "(likewise; see 'kvz help journal'). A result that could not be written to\n"
           "standard output (a full disk) turns 0, 6 and 8 into 1, said on standard error.\n";
}

// What a command printed must have reached standard output: a script reading a
// listing cut short by a full disk would take the lines lost for none. A code
// that already says the command failed stands; one that says it was done becomes
// kFailed.
int WithResultWritten(int code) {
    // The C++ stream is flushed before the C one, since std::cout may hand its bytes to stdout's
    // buffer; only the second flush then pushes them to the descriptor.
    std::cout.flush();
    // A stream's error state stays set until it is cleared, so this also catches a write that
    // failed long before the command ended.
    const bool streamFailed = !std::cout;
    const int flushed = std::fflush(stdout);
    // errno is read at once, before another library call can change it, and only when this flush
    // failed; otherwise its value would mean nothing.
    const int why = flushed != 0 ? errno : 0;
    if (!streamFailed && flushed == 0 && std::ferror(stdout) == 0) return code;
    // The failed write may be long past, its errno gone: the last flush's is shown when known.
    std::cerr << "kvz: the result could not be written to standard output"
              << (why != 0 ? std::string(": ") + std::strerror(why) : std::string(" whole"))
              << "\n";
    // These are the codes 0, 6 and 8, which all say the operation was done. A code such as 3 or 4
    // passes through, so the first reason for a failure is not hidden.
    const bool done =
        code == cli::kOk || code == cli::kLogNotWritten || code == cli::kJournalNotWritten;
    return done ? cli::kFailed : code;
}

// Parses the global options, finds the command, prepares its Context, runs it and then sends the
// records it added. Help, version and command-line errors return before any folder is made or
// checked, so they work without a usable data folder.
int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const app::TransportChoice fromEnvironment = app::ChoiceFromEnvironment();
    // The environment gives the starting value; a --sim on the command line replaces it, and the
    // last one given wins.
    std::string sim = fromEnvironment.simFolder;
    bool json = false;
    bool yes = false;

    // Global options stand before the command name.
    size_t i = 0;
    // Stops at the first word that does not begin with "--", which is taken as the command name.
    // Options after that word stay in `rest` for the command.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--sim" && i + 1 < args.size()) {
            sim = args[++i];
            // An empty name easily comes from an unset shell variable, as in --sim "$DIR", so it
            // is refused here instead of being passed on as the folder.
            if (sim.empty()) {
                std::cerr << "kvz: --sim is given an empty folder name\n";
                return cli::kUsage;
            }
        } else if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--yes") {
            yes = true;
        } else if (args[i] == "--version") {
            // Returns at once: words after --version are not examined, and a command named there
            // does not run.
            std::cout << "kvz " KVZ_VERSION "\n";
            return cli::kOk;
        } else if (args[i] == "--help") {
            PrintUsage(std::cout);
            return cli::kOk;
        } else {
            std::cerr << "kvz: unknown option " << args[i] << "\n";
            PrintUsage(std::cerr);
            return cli::kUsage;
        }
    }
    // Only options were given, as in "kvz --json", so there is no command to run.
    if (i >= args.size()) {
        PrintUsage(std::cerr);
        return cli::kUsage;
    }
    const std::string name = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());

    // Handled before the command lookup, because "help" takes a command name as its argument and
    // prints that command's text without running it.
    if (name == "help") {
        if (rest.empty()) {
            PrintUsage(std::cout);
            return cli::kOk;
        }
        const cli::Command* command = cli::FindCommand(rest[0]);
        if (!command) {
            std::cerr << "kvz: no command '" << rest[0] << "'\n";
            return cli::kUsage;
        }
        std::cout << command->help;
        return cli::kOk;
    }
    const cli::Command* command = cli::FindCommand(name);
    if (!command) {
        std::cerr << "kvz: no command '" << name << "'; 'kvz --help' lists them\n";
        return cli::kUsage;
    }
    // Command options may also follow the command name.
    if (cli::TakeFlag(rest, "json")) json = true;
    // TakeFlag removes the word from `rest`. That matters to a command that refuses leftover
    // arguments, as journal --sync does: it must not find --yes or --json there.
    if (cli::TakeFlag(rest, "yes")) yes = true;
    // Tested before the folders are touched, so "kvz COMMAND --help" prints its text without
    // creating a data folder.
    if (cli::TakeFlag(rest, "help")) {
        std::cout << command->help;
        return cli::kOk;
    }

    // The clock and the operator live in this frame and the Context keeps pointers to them, so
    // they must be declared here, where they outlast the command's run.
    base::SteadyClock clock;
    cli::CliOperator op(std::cerr, yes, ::isatty(STDIN_FILENO) != 0);
    cli::Context ctx{rest, std::cout, std::cerr};
    ctx.json = json;
    ctx.yes = yes;
    ctx.in = &std::cin;
    // Colours only for a person at a terminal; NO_COLOR turns them off.
    const char* noColour = std::getenv("NO_COLOR");
    // Standard output itself must be a terminal, so a listing sent through a pipe stays plain.
    // NO_COLOR counts only when it is not empty.
    ctx.colour = !json && ::isatty(STDOUT_FILENO) != 0 && (!noColour || !*noColour);
    ctx.errTerminal = ::isatty(STDERR_FILENO) != 0;
    const app::ProgramFolders folders = app::FoldersOfThisProgram();
    std::string error;
    // The data folder is made before the trace file is checked, and the first failure ends the run
    // with its own text in `error`. Both are skipped for a command that needs no data folder.
    if (command->needsDataFolder &&
        (!app::MakeDataFolder(folders, error) || !app::CheckTraceFile(fromEnvironment, error))) {
        std::cerr << "kvz: " << error << "\n";
        return cli::kFailed;
    }
    ctx.programFolder = folders.data;
    // Runs only once the data folder has been accepted, and before the command starts, so it can
    // not remove a temporary file this command is about to write.
    if (command->needsDataFolder)
        formats::RemoveStalePageImageTemporaries(folders.data + formats::kPageImageFileName);
    ctx.shareFolder = folders.share;
    ctx.simFolder = sim;
    ctx.op = &op;
    ctx.clock = &clock;
    const std::filesystem::path journalFile = journal::JournalPath(folders.data);
    // Must be taken before the command runs: the comparison afterwards is how new records are
    // noticed, without the command having to report them.
    const std::uintmax_t journalBefore = journal_pg::JournalSize(journalFile);
    const int exitCode = command->run(ctx);
    // The records this command added go to the plant's database now, when one is
    // named; a server out of reach delays the end by its short connect time-out
    // and never changes the command's result: the records wait in the journal.
    if (command->needsDataFolder && journal_pg::JournalSize(journalFile) != journalBefore) {
        const journal_pg::SendReport sent = journal_pg::SendWaiting(
            journalFile, folders.data + operations::kSettingsFile, "kvz", clock);
        // The note is only printed. The returned code is the one the command gave, whatever became
        // of the sending.
        if (!sent.note.empty()) std::cerr << sent.note << "\n";
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before Run, so that it is in place before a command can create its first temporary
    // file.
    base::InstallTemporaryCleanup();
    // Run has returned, with all its output written to the streams, before the check flushes them;
    // checking earlier would miss the last lines.
    return WithResultWritten(Run(argc, argv));
}
