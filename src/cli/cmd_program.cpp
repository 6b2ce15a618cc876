// kvz program: the console's on-line Program through a host without a screen:
// connect, the file's checks and page image, 'P', and the Loading dialog's step
// machine at the target's pace on the real clock.
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/operator.h"
#include "cli/job_options.h"
#include "cli/json.h"
#include "cli/online_target.h"
#include "cli/operation_loop.h"
#include "cli/side_by_side.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"
#include "operations/offline_load.h"
#include "operations/online_program.h"
#include "operations/settings.h"
#include "ui/headless_host.h"

namespace cli {
namespace {

// Programs one target, or several side by side, from an S-record file and turns each run into an
// exit code and a reason. RunProgram takes the arguments, then either drives one session itself or
// lets ProgramSideBySide give RunOnProgrammers a set of callbacks. Both paths use Connect,
// CheckAgainstProduct and ProgramSteps, and keep their state in one ProgramRun per target, from
// which the result line or JSON object is made. The single run connects before it prepares the
// file. An interrupt is looked up again at each stage and takes precedence over other causes when
// the exit code is chosen.
constexpr int kFileRefused = 4;  // the file or the product can not be programmed
constexpr int kCancelled = 5;    // interrupted
constexpr int kHeaderAttempts = 20;

// One target's run as the command knows it.
struct ProgramRun {
    OnlineTarget target;
    operations::OnlineProgramDone done;
    // Follows done.kind alone, so it stays true when the target was programmed but the history log
    // or the journal could not be written and exit is not kOk.
    bool programmed = false;
    // Starts as a failure, so a run that stops before a step sets its exit can not count as a
    // success.
    int exit = kFailed;
    std::string reason;  // why not, in words
};

// The exit of a run that reached 'P'.
int ExitOf(const operations::OnlineProgramDone& done) {
    using operations::ProgramOutcome;
    using operations::TransferEnding;
    // Tested before the outcome, so an interrupted run gives kCancelled whatever done.kind says.
    if (InterruptGuard::Interrupted()) return kCancelled;
    switch (done.kind) {
        case ProgramOutcome::Programmed:
            // Only the history log is considered here; a journal failure is added by ProgramSteps,
            // after this code is known.
            return done.logFailure.empty() ? kOk : kLogNotWritten;
        case ProgramOutcome::ConnectFailed:
        case ProgramOutcome::CommandFailed:
            return kFailed;
        case ProgramOutcome::NoFileChosen:
            return kFileRefused;
        case ProgramOutcome::TransferFailed:
            // A failed transfer has three exits: a cancelled one gives 5, a file error 4 like a
            // file refused before 'P', and any other ending the general failure.
            if (done.ending == TransferEnding::Cancelled) return kCancelled;
            if (done.ending == TransferEnding::FileError) return kFileRefused;
            return kFailed;
    }
    return kFailed;
}

void SayNoProduct(Context& ctx) {
    ctx.err << "kvz program: no product is selected; give --product NAME (or set it with "
               "'kvz config --product NAME')\n";
}

// The first line of a reason, for the summary.
std::string FirstLine(const std::string& text) {
    // Without a line break find gives npos and substr returns the whole text; "No answer\nTry
    // again" gives "No answer".
    return text.substr(0, text.find('\n'));
}

// Connects to the target as Program does first. False after saying why (the
// programmer reset), with the run's exit and reason.
bool Connect(Context& ctx, Session& session, ProgramRun& run) {
    plink::Link& link = session.link();
    // Emptied first, so that the reason taken below does not come from an earlier step on the same
    // link.
    link.state.LastProblem.clear();
    if (plink::ConnectTarget(link, run.target.console.CurrentProgrammer)) return true;
    // Shows its own failure; the run ends here either way.
    (void)plink::ResetProgrammer(link, run.target.console.CurrentProgrammer, true);
    // Separates a target that failed from a run that had no product to connect with: the first
    // exits with kFailed, the second with kFileRefused and a hint on stderr. An interrupt wins
    // over both.
    const bool productSelected = !operations::IsNotSelect(link.state.SelectedProduct);
    run.exit = InterruptGuard::Interrupted() ? kCancelled
               : productSelected             ? kFailed
                                             : kFileRefused;
    run.reason = link.state.LastProblem.empty() ? "the target could not be connected"
                                                : FirstLine(link.state.LastProblem);
    if (!productSelected) SayNoProduct(ctx);
    return false;
}

// The image against the on-line product's memory map.
std::optional<base::Message> CheckAgainstProduct(Session& session, const ProgramRun& run,
                                                 const std::string& file,
                                                 const formats::PreparedImage& image) {
    // The map belongs to the product selected in the link state, so the target must have been
    // opened with its settings before this is called.
    const auto map =
        operations::ProductMemoryMap(run.target.console, session.link().state.SelectedProduct);
    return operations::CheckImageAgainst(file, image, map);
}

// Program from 'P' on with a checked image, its progress on stderr and its
// ending said there. The caller holds the InterruptGuard.
void ProgramSteps(Context& ctx, Session& session, ProgramRun& run, const std::string& file,
                  formats::PreparedImage image, bool terminal) {
    plink::Link& link = session.link();
    operations::ConsoleState& console = run.target.console;
    console.motFilePath = file;
    console.motFileTitle = operations::FileTitle(file);
    // Last stop before 'P': an interrupt that came during the connect or the file checks ends here
    // with nothing sent for programming. run.done keeps its initial value and run.programmed stays
    // false.
    if (InterruptGuard::Interrupted()) {
        // Shows its own failure; the run ends here either way.
        (void)plink::ResetProgrammer(link, console.CurrentProgrammer, true);
        run.exit = kCancelled;
        run.reason = "cancelled";
        return;
    }
    LoadingProgress progress = LoadingProgress::For(ctx, terminal, false);
    bool logHeaderWritten = false;
    // Cleared again after the connect, because the text serves below as the fallback reason for
    // this transfer.
    link.state.LastProblem.clear();
    // The image is moved into the request, so the parameter must not be used after this point.
    operations::OnlineProgramRequest request{
        link,
        console,
        std::move(image),
        run.target.productText,
        ClockTransfer(ctx, link, console, progress, kHeaderAttempts),
        logHeaderWritten,
        {}};
    run.done = operations::RunOnlineProgram(request);
    run.exit = ExitOf(run.done);
    run.programmed = run.done.kind == operations::ProgramOutcome::Programmed;

    const operations::Outcome& outcome = run.done.outcome;
    std::string reason = outcome.reason;
    // The outcome's own reason comes first; the link's last problem only fills in when the run
    // failed without one. This fallback goes into run.reason but is not printed here, as the
    // message below tests outcome.reason itself.
    if (reason.empty() && !outcome.Succeeded()) reason = link.state.LastProblem;
    if (run.programmed)
        ctx.err << "kvz program: Selected file is loaded to the programmer.\n";
    else if (!outcome.reason.empty())
        ctx.err << "kvz program: " << outcome.reason << "\n";
    // The text about an unfinished target is for a transfer that broke off; failures before it and
    // a removed programmer get no such lines.
    if (run.done.kind == operations::ProgramOutcome::TransferFailed &&
        run.done.ending != operations::TransferEnding::Removed) {
        std::string text = operations::ProgramNotDoneText(run.done.ending);
        // Puts the prefix at the start of each further line of the text. The step of 14 passes the
        // line break and the 13 characters just inserted: in "A\nB" the break is at 1, the prefix
        // goes in at 2, and the search resumes at 15, where B now stands. If the prefix changes
        // length, the step must change with it.
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 14)
            text.insert(at + 1, "kvz program: ");
        ctx.err << "kvz program: " << text << "\n";
    }
    if (!run.done.logFailure.empty()) {
        ctx.err << "kvz program: " << run.done.logFailure << "\n";
        ctx.err << "kvz program: error: the target is programmed, but its history log entry "
                   "could not be written\n";
    }
    if (!run.done.journalFailure.empty()) {
        ctx.err << "kvz program: " << run.done.journalFailure << "\n";
        ctx.err << "kvz program: error: the run's record could not be written to the journal\n";
        // Replaces only a success, so a transfer failure or kLogNotWritten, set earlier by ExitOf,
        // is kept when both records fail.
        if (run.exit == kOk) run.exit = kJournalNotWritten;
    }
    // A full success leaves run.reason empty; the choices below are for the other exits, with an
    // interrupt first and the transfer's own reason before a log failure.
    if (run.exit == kOk) return;
    if (InterruptGuard::Interrupted())
        run.reason = "cancelled";
    else if (!reason.empty())
        run.reason = FirstLine(reason);
    else if (!run.done.logFailure.empty())
        run.reason = "the history log entry could not be written";
    else
        run.reason = "not programmed";
}

// The result as JSON; `outcome`, when given, is "reason".
Json ResultJson(Session& session, const ProgramRun& run, const std::string& file,
                const std::optional<std::string>& outcome = std::nullopt) {
    const OnlineTarget& target = run.target;
    const bool programmed = run.programmed;
    // The count comes from the programmer info held in the link state, not from the image, and is
    // reported only when the target was programmed; otherwise "pages" is 0.
    const uint16_t pages = session.link().state.ProgrammerInfo.PageCount();
    Json json = {{"sn", Text(target.console.CurrentProgrammerSn)},
                 {"usb_serial", Text(target.programmer.usbSerial)},
                 {"product", Text(target.productText)},
                 {"file", Text(file)},
                 {"programmed", programmed},
                 {"pages", programmed ? pages : 0},
                 {"id_code", Text(programmed ? target.console.loadedIdText : "")},
                 {"exit", run.exit}};
    // The key is left out when no outcome is passed, as in the single run; the side-by-side
    // callback passes the slot's reason.
    if (outcome) json["reason"] = Text(*outcome);
    return json;
}

// The result as a line, or a JSON object (without the line end); `outcome`, when
// given, is the JSON object's "reason".
std::string ResultText(const Context& ctx, Session& session, const ProgramRun& run,
                       const std::string& file,
                       const std::optional<std::string>& outcome = std::nullopt) {
    if (ctx.json) return Dump(ResultJson(session, run, file, outcome));
    const OnlineTarget& target = run.target;
    const bool programmed = run.programmed;
    const uint16_t pages = session.link().state.ProgrammerInfo.PageCount();
    char line[256];
    // The serial number and product are padded on the right to 16 and 12 characters, so the lines
    // of several targets stand in columns.
    std::snprintf(line, sizeof line, "%s  %-16s %-12s %s: %s",
                  target.console.CurrentProgrammerSn.c_str(), target.programmer.usbSerial.c_str(),
                  target.productText.c_str(), file.c_str(),
                  programmed ? "programmed" : "not programmed");
    std::string text = line;
    if (programmed) text += " (" + std::to_string(pages) + " pages)";
    return text;
}

// The on-line product of the INI file must be one that MCUType.mcu lists, as for
// 'kvz erase': without its line there is no pace, type code or memory map to
// program by. A --product NAME is checked by OpenOnlineTarget.
int CheckIniProduct(Context& ctx, const SettingsOptions& options) {
    if (options.product) return kOk;
    // A throwaway state with only the folder set is enough to read the INI settings, so this check
    // needs no open programmer.
    operations::ConsoleState probe;
    probe.ProgramFolder = ctx.programFolder;
    const std::string product = operations::ReadOnlineSettings(probe).product;
    // A product that is not selected passes here on purpose: it is reported later, by Connect or
    // by the open callback, and exits with kFileRefused instead of kUsage.
    if (!operations::IsNotSelect(product) && !FindNamedProduct(ctx, "program", product))
        return kUsage;
    return kOk;
}

// The record of a job's run names the job and the socket's board.
void MarkJobRun(operations::ConsoleState& console, const JobChoice* job, const BoardOptions& boards,
                int line) {
    // Without a job the console's Job and BoardId are left untouched.
    if (!job) return;
    console.Job = job->Ref();
    const auto board = boards.boards.find(line);
    // A socket with no board given gets an empty BoardId rather than a refusal; whether boards are
    // required is left to CheckBoards.
    console.BoardId = board == boards.boards.end() ? std::string() : board->second;
}

// Every target of the list, side by side.
int ProgramSideBySide(Context& ctx, const ProgrammerList& list, const std::string& file,
                      const SettingsOptions& options, const JobChoice* job,
                      const BoardOptions& boards) {
    // A map rather than a vector, because inserting a slot's run must not move the others: the
    // callbacks hold references into it while further slots open.
    std::map<size_t, ProgramRun> runs;  // by slot; made as the slots open, side by side
    std::mutex runsMutex;
    auto runOf = [&](Slot& slot) -> ProgramRun& {
        // Guards only the lookup and the insertion. The run returned is used without the lock,
        // which holds as long as each slot's callbacks touch only that slot's entry.
        std::lock_guard<std::mutex> hold(runsMutex);
        return runs[slot.index];
    };
    SideBySideOperation program;
    program.who = "kvz program";
    program.noneDone = "no target was programmed";
    program.doneWord = "programmed";
    // Set only with a job, since the boards are checked against it; the callback hands over the
    // line numbers of all the listed programmers together.
    if (job) {
        program.listed = [&](const Slots& slots) {
            std::set<int> lines;
            for (const auto& slot : slots) lines.insert(slot->listed.line);
            return CheckBoards(ctx, "program", *job, boards.boards, lines, boards.again);
        };
    }
    program.open = [&](Slot& slot) {
        ProgramRun& run = runOf(slot);
        int r = OpenOnlineTarget(slot.ctx, *slot.session, "program",
                                 std::to_string(slot.listed.line), options, run.target);
        // Done before r is looked at, so the console carries the job and board even when opening
        // failed.
        MarkJobRun(run.target.console, job, boards, slot.listed.line);
        // Refuses a slot without a product while it is being opened, before any connect; the
        // single run reports the same case from Connect.
        if (r == kOk && operations::IsNotSelect(slot.session->link().state.SelectedProduct)) {
            SayNoProduct(slot.ctx);
            r = kFileRefused;
        }
        return r;
    };
    program.check = [&](Slot& slot, const formats::PreparedImage& image) {
        return CheckAgainstProduct(*slot.session, runOf(slot), file, image);
    };
    // The image comes by value, so this slot may move it into its own transfer without touching
    // another's.
    program.run = [&](Slot& slot, formats::PreparedImage image) {
        ProgramRun& run = runOf(slot);
        if (Connect(slot.ctx, *slot.session, run))
            ProgramSteps(slot.ctx, *slot.session, run, file, std::move(image), false);
        // Both ways through fill the run: Connect sets exit and reason when it returns false,
        // ProgramSteps when it was reached.
        slot.exit = run.exit;
        slot.reason = run.reason;
    };
    program.result = [&](Slot& slot) {
        // Uses the command's ctx, not slot.ctx, along with the slot's own session and run.
        return ResultText(ctx, *slot.session, runOf(slot), file, slot.reason);
    };
    program.json = [&](Slot& slot) {
        return ResultJson(*slot.session, runOf(slot), file, slot.reason);
    };
    program.close = [&](Slot& slot) { CloseOnlineTarget(*slot.session, runOf(slot).target); };
    // The callbacks refer to runs, runsMutex and this function's parameters, so none of them may
    // be called after this returns.
    return RunOnProgrammers(ctx, list, file, program);
}

int RunProgram(Context& ctx) {
    ProgrammerChoice chosen;
    if (const int r =
            TakeProgrammerChoice(ctx.args, ctx.err, "program", ProgrammersTaken::OneOrMany, chosen);
        r != kOk)
        return r;
    // The job is taken before the boards because TakeBoardOptions needs it; the pointer stays null
    // when no job is given.
    std::unique_ptr<JobChoice> job;
    if (const int r = TakeJob(ctx, "program", job); r != kOk) return r;
    BoardOptions boards;
    if (const int r = TakeBoardOptions(ctx, "program", job.get(), boards); r != kOk) return r;
    SettingsOptions options;
    std::string file;
    if (job) {
        // With a job the file and the settings come from the job alone, so whatever is still on
        // the command line goes to RefuseRest. Without one, TakeSettingsOptions also takes the
        // file name.
        if (const int r = RefuseRest(ctx.args, ctx.err, "program"); r != kOk) return r;
        options = job->Settings();
        file = job->imageFile;
    } else if (const int r = TakeSettingsOptions(ctx, "program", options, &file); r != kOk) {
        return r;
    }

    PrepareProgramFolder(ctx.programFolder);
    // Comes before either path opens a programmer, so a product that MCUType.mcu does not list
    // ends the command without touching any hardware.
    if (const int r = CheckIniProduct(ctx, options); r != kOk) return r;
    if (chosen.many) return ProgramSideBySide(ctx, *chosen.many, file, options, job.get(), boards);

    const std::string programmer = *chosen.one;
    Session session(ctx);
    ProgramRun run;
    if (const int r = OpenOnlineTarget(ctx, session, "program", programmer, options, run.target);
        r != kOk) {
        return r;
    }
    if (job) {
        // The line number is known only once the programmer is open, so the board check has to
        // follow OpenOnlineTarget, and a refusal must close the target again.
        const int line = run.target.programmer.line;
        if (const int r = CheckBoards(ctx, "program", *job, boards.boards, {line}, boards.again);
            r != kOk) {
            CloseOnlineTarget(session, run.target);
            return r;
        }
        MarkJobRun(run.target.console, job.get(), boards, line);
    }
    // Must exist before Connect and stay alive through ProgramSteps, which relies on its caller
    // holding it; the tests for an interrupt below depend on it.
    InterruptGuard guard;
    if (Connect(ctx, session, run)) {
        // A refused file leaves the target as it is; the programmer is reset.
        std::optional<formats::PreparedImage> image;
        std::optional<base::Message> refused = operations::PrepareFileOnce(
            file, ctx.programFolder + operations::kPageImageFile, image);
        // The image may be dereferenced only when PrepareFileOnce refused nothing, hence the test
        // before the memory map check.
        if (!refused) refused = CheckAgainstProduct(session, run, file, *image);
        if (refused) {
            ctx.err << "kvz program: " << refused->text << "\n";
            // Shows its own failure; the run ends here either way.
            (void)plink::ResetProgrammer(session.link(), run.target.console.CurrentProgrammer,
                                         true);
            run.exit = InterruptGuard::Interrupted() ? kCancelled : kFileRefused;
        } else {
            ProgramSteps(ctx, session, run, file, std::move(*image), StderrIsTerminal(ctx));
        }
    }
    // Printed for failed and refused runs too, and before the target is closed, because the page
    // count is read from the session's link state.
    ctx.out << ResultText(ctx, session, run, file) << "\n";
    CloseOnlineTarget(session, run.target);
    return run.exit;
}

// Constructed at program start, which makes the command known. In the help text the KVZ_ macros
// join neighbouring literals and so must expand to string literals, while kOnlineSettingsHelp is
// wrapped in std::string to make the + work. The exit codes listed there repeat the constants and
// ExitOf above, so they have to be changed together.
const Registrar registrar({
    "program",
    "program a target directly from an S-record file (on-line Program)",
    "usage: kvz program FILE.mot --programmer N [--product NAME]\n"
    "                   [--id HEX | --id-string TEXT] [--power 0|3|5]\n"
    "                   [--json] [--yes]\n"
    "       kvz program FILE.mot --programmers LIST|all [the same options]\n"
    "       kvz program --job JOB (--programmer N | --programmers LIST|all)\n"
    "                   [--boards N=ID,... | --boards-from FILE|-] [--again] [--json]\n\n"
    "Does what On-line Test and Program do in the console: resets and reads the\n"
    "programmer, connects to the target on its socket with the console's on-line\n"
    "product, power output and ID code (\"Orva Family Brisko.ini\", 'kvz config'),\n"
    "checks FILE.mot as a load does and makes its page image ready in full: a file the\n"
    "reader refuses, a file that gives no page and a page outside the product's data\n"
    "flash and user ROM (the first such address is named) are refused before 'P'.\n"
    "Then it sends 'P', the load header and one page packet per tick at the target's\n"
    "pace (60 ms for type code 2, 35 ms for 3, 70 ms for the others), and reads the\n"
    "programmer's verdict. Nothing is stored in the programmer's own store. Progress\n"
    "goes to standard error, the result to standard output; a successful run is added\n"
    "to the history log when the settings ask for it.\n\n" KVZ_PROGRAMMER_HELP +
        std::string(kOnlineSettingsHelp) +
        "\n  --programmers LIST|all   the target of every programmer of LIST at once (line\n"
        "                   numbers or USB serial numbers separated by commas, each named\n"
        "                   once; all: every attached one), in the time of one; see "
        "below\n" KVZ_JOB_HELP KVZ_BOARDS_HELP "\n"
        "With --programmers, every programmer of LIST is opened, reset and read, and the\n"
        "file is converted once and checked against the product, before anything is sent\n"
        "to any target: a programmer missing, not answering or named twice, no product or\n"
        "a file refused loads none. Then each connects to its own target and programs it\n"
        "on its own timer, side by side. On a terminal each programmer has a row of\n"
        "standard error redrawn in place, its messages above the rows, and a count closes\n"
        "the run (\"8 of 8 programmed in 9.6 s\"); otherwise progress and messages are\n"
        "lines after the programmer's line number (\"[03] \"). Standard output has a line\n"
        "per target\n"
        "(--json: an array, one object per target with its exit code and reason). A target\n"
        "that fails (none on the socket, a refused page, a programmer pulled out) stops no\n"
        "other; at the end each failed one is named with its reason. The exit code is 0\n"
        "only when every target was programmed; otherwise the code the failed ones share,\n"
        "or 1 when they differ.\n\n"
        "Ctrl-C cancels the transfer between two pages and resets the programmer; the\n"
        "target is then only partly programmed.\n\n"
        "Exit codes: 0 programmed; 1 the programmer or the target failed (connect, ID code,\n"
        "time-out, error code); 2 wrong arguments or unknown product (also the on-line\n"
        "product of the INI file when MCUType.mcu does not list it, as for 'kvz erase'); 3\n"
        "the programmer named is not there; 4 the file or product was refused (cannot open,\n"
        "not an S-record file, a line the reader can not take, no data, data outside the\n"
        "product's memory, no product selected); 5 cancelled; 6 programmed, but the history\n"
        "log entry could not be written.\n",
    RunProgram,
});

}  // namespace
}  // namespace cli
