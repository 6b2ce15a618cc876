// kvz load: an off-line load, the console's Load File through a host without a
// screen, running the Loading dialog's own step machine on the real clock.
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/operator.h"
#include "cli/cli_operator.h"
#include "cli/job_options.h"
#include "cli/json.h"
#include "cli/operation_loop.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/settings_options.h"
#include "cli/side_by_side.h"
#include "console/discovery.h"
#include "formats/mcu_file.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"
#include "link/commands.h"
#include "operations/offline_load.h"
#include "operations/settings.h"
#include "ui/headless_host.h"

namespace cli {
namespace {

// Exit codes of this command besides the shared ones.
constexpr int kFileRefused = 4;  // the file or the product can not be loaded
// ExitOf gives this to any interrupted run, whatever its outcome was.
constexpr int kCancelled = 5;    // interrupted, or the reload was not confirmed

// A programmer that never takes the load header would be retried forever; the
// window's operator ends that with Cancel, a script can not.
constexpr int kHeaderAttempts = 20;

// The settings part as the Single Operation dialog would edit it.
int ApplyOptions(Context& ctx, plink::InfoRecord& record, const SettingsOptions& options) {
    // The product goes in first, so an ID or power code given on the command line has the last
    // word over whatever ApplyProduct writes to those bytes. The record is changed in memory; the
    // settings block sent later in LoadSteps carries it to the programmer.
    if (options.product) {
        const std::string& product = *options.product;
        const std::string mcu = ctx.McuFilePath();
        // The name is padded to the fixed width of the product list before the search. The result
        // has two levels: an error means the list could not be searched (kFailed), an empty value
        // means it has no such product (kUsage).
        auto line = ctx.Products()->Find(formats::PadField(product, formats::kProductNameWidth));
        if (!line) {
            ctx.err << "kvz load: Can not find MCU file! (" << line.error().Message() << ")\n";
            return kFailed;
        }
        if (!*line) {
            ctx.err << "kvz load: no product " << product << " in " << mcu
                    << "; 'kvz products' lists them\n";
            return kUsage;
        }
        auto applied = operations::ApplyProduct(record, **line);
        if (!applied) {
            ctx.err << "kvz load: " << applied.error().Message() << "\n";
            return kFailed;
        }
    }
    if (options.id) operations::SetRecordId(record, options.id->bytes);
    if (options.power) record.bytes[plink::InfoRecord::kPowerCode] = *options.power;
    return kOk;
}

// The exit of a load that ran from 'D' (or 'B') on.
int ExitOf(const operations::OfflineLoadDone& done) {
    using operations::LoadOutcome;
    using operations::TransferEnding;
    // Tested before the outcome, so Ctrl-C gives kCancelled even when the operation ended in some
    // other way, such as a time-out at the same moment.
    if (InterruptGuard::Interrupted()) return kCancelled;
    switch (done.kind) {
        case LoadOutcome::Loaded:
            // The data is in the programmer here even when the log entry failed; the separate code
            // lets a script tell that from a failed load.
            return done.logFailure.empty() ? kOk : kLogNotWritten;
        case LoadOutcome::NameReloaded:
            return kOk;
        case LoadOutcome::NoProduct:
        case LoadOutcome::NoFileChosen:
            return kFileRefused;
        case LoadOutcome::KeptAsIs:
            return kCancelled;
        case LoadOutcome::SettingsFailed:
            return kFailed;
        case LoadOutcome::TransferFailed:
            // A failed transfer is split by its ending: cancelled is 5, a file error is 4, and the
            // rest, such as a time-out, fall to kFailed.
            if (done.ending == TransferEnding::Cancelled) return kCancelled;
            if (done.ending == TransferEnding::FileError) return kFileRefused;
            return kFailed;
    }
    // Reached when kind holds a value that no case names; such an outcome counts as failed.
    return kFailed;
}

// One programmer's load as the command knows it.
struct LoadRun {
    // Holds the open handle. ReleaseProgrammer closes it, and needs it still here to do so.
    FoundProgrammer target;
    operations::ConsoleState console;
    operations::OfflineLoadDone done;
    std::optional<plink::InfoRecord> after;  // the programmer's record once loaded
    // Starts as failed, so a run that stops before its exit is set is not taken for a load.
    int exit = kFailed;
    std::string reason;  // why not, in words
};

// The programmer's line as 'kvz list' shows it, as JSON; `outcome`, when given, is "reason".
Json ResultJson(const LoadRun& run, const plink::InfoRecord& record,
                const std::optional<std::string>& outcome = std::nullopt) {
    const auto texts = console::LineTexts(record);
    // Taken from the kind of ending, not from the exit code: a complete load whose log entry could
    // not be written has "loaded" true and "exit" 6.
    const bool loaded = run.done.kind == operations::LoadOutcome::Loaded ||
                        run.done.kind == operations::LoadOutcome::NameReloaded;
    Json json = {{"sn", Text(std::to_string(run.target.line))},
                 {"usb_serial", Text(run.target.usbSerial)},
                 {"loaded", loaded},
                 {"exit", run.exit},
                 {"target_mcu", Field(texts[0])},
                 {"file_name", Field(texts[1])},
                 {"modify_time", Field(texts[2])},
                 {"file_size", Field(texts[3])}};
    if (outcome) json["reason"] = Text(*outcome);
    return json;
}

// The programmer's line as 'kvz list' prints it (a JSON object without its line
// end); `outcome`, when given, ends the line (the JSON object has "reason").
std::string ResultText(const Context& ctx, const LoadRun& run, const plink::InfoRecord& record,
                       const std::optional<std::string>& outcome = std::nullopt) {
    // The JSON form is chosen here, so callers handle one string in both modes. The reason's words
    // appear in JSON alone; the text line uses `outcome` just to decide whether a closing word is
    // added.
    if (ctx.json) return Dump(ResultJson(run, record, outcome));
    const FoundProgrammer& p = run.target;
    const int exit = run.exit;
    const auto texts = console::LineTexts(record);
    auto shown = texts;
    for (auto& text : shown) text = TerminalText(text);
    char line[256];
    std::snprintf(line, sizeof line, "%02d  %-16s %-12s %-16s %-17s %10s", p.line,
                  p.usbSerial.c_str(), shown[0].c_str(), shown[1].c_str(), shown[2].c_str(),
                  shown[3].c_str());
    // The word follows the exit code, so a complete load with an unwritten log entry (6) reads
    // "FAILED" here while its JSON has "loaded" true. Without `outcome` the line ends at the file
    // size.
    return outcome ? line + std::string("  ") + (exit == kOk ? "loaded" : "FAILED") : line;
}

using LoadOptions = SettingsOptions;

// As Off-line Set opens the Single Operation dialog: reset, take, read again; then
// the settings part as the dialog would edit it. kOk, or an exit code after
// saying why; the programmer is left open either way.
int PrepareProgrammer(Context& ctx, Session& session, FoundProgrammer& target,
                      const std::string& name, const LoadOptions& options) {
    // The reset must succeed before the read is tried. The read leaves its result in
    // link.state.ProgrammerInfo, the one record that ApplyOptions edits and that HoldsNoProduct,
    // the memory map check and LoadSteps use afterwards.
    plink::Link& link = session.link();
    if (!plink::ResetProgrammer(link, target.handle, true) ||
        !plink::ReadSharedProgrammerInfo(link, target.handle)) {
        ctx.err << "kvz load: programmer " << name << " did not answer\n";
        return kFailed;
    }
    return ApplyOptions(ctx, link.state.ProgrammerInfo, options);
}

// Ask this after PrepareProgrammer: it looks at the shared record with the options already
// applied, so a product given by --product counts as held. A product number of 0xFF means none.
bool HoldsNoProduct(Session& session) {
    return session.link().state.ProgrammerInfo.bytes[plink::InfoRecord::kProductNumber] == 0xFF;
}

// May be called twice, or for a programmer that was not opened: the handle is set to kNoHandle at
// the end and tested at the start. The link must be released before the close, because writing the
// link mode needs the open handle.
void ReleaseProgrammer(Session& session, FoundProgrammer& target) {
    if (!target.handle.IsOpen()) return;
    // Not checked: every operation starts with a reset of its own.
    (void)plink::WriteLinkMode(session.link(), target.handle, plink::kLinkRelease);
    session.bridge().BridgeClose(target.handle);
    target.handle = plink::kNoHandle;
}

// Call this once the programmer is open, since the handle, line, serial and port are copied from
// `target` as they are now. `job` may be null, and then console.Job keeps its default. The
// console's copy of the handle is not cleared by ReleaseProgrammer.
operations::ConsoleState LoadConsole(Context& ctx, const FoundProgrammer& target,
                                     const JobChoice* job) {
    operations::ConsoleState console;
    if (job) console.Job = job->Ref();
    console.ProgramFolder = ctx.programFolder;
    console.ShareFolder = ctx.shareFolder;
    console.products = ctx.Products();
    console.OfflineMode = true;
    console.CurrentProgrammer = target.handle;
    console.CurrentProgrammerLine = target.line;
    char sn[16];
    std::snprintf(sn, sizeof sn, "%02d", target.line);
    console.CurrentProgrammerSn = sn;
    console.CurrentProgrammerSerial = target.usbSerial;
    console.CurrentProgrammerPort = target.portPath;
    console.ProgramName = "kvz";
    return console;
}

// The image against the product the programmer holds (its memory map).
std::optional<base::Message> CheckAgainstProgrammer(Session& session, const LoadRun& run,
                                                    const std::string& file,
                                                    const formats::PreparedImage& image) {
    // The map is taken from the shared record after the options went in, so with --product the
    // image is checked against the new product, not the one the programmer held before.
    const auto map = operations::OfflineMemoryMap(run.console, session.link().state.ProgrammerInfo);
    return operations::CheckImageAgainst(file, image, map);
}

// The load itself on a prepared programmer with a checked image: the question
// when it holds this file already, then the operation, its progress on stderr
// and its ending said there. The caller holds the InterruptGuard.
void LoadSteps(Context& ctx, Session& session, LoadRun& run, const std::string& file,
               formats::PreparedImage image, bool terminal, bool fromStart) {
    // Needs a link whose shared record PrepareProgrammer has filled, and run.console from
    // LoadConsole. Each way out sets run.exit, and each ending other than kOk also sets
    // run.reason, which the side-by-side summary shows.
    plink::Link& link = session.link();
    auto& info = link.state.ProgrammerInfo;
    run.console.motFilePath = file;
    run.console.motFileTitle = operations::FileTitle(file);
    bool nameOnly = false;
    // Time stamp and size must both match for the file to count as the same; the contents are not
    // compared. When either differs, no question is asked and the load is a full one.
    if (image.identity.timeStamp == info.ModifyTime() && image.identity.size == info.FileSize()) {
        // Yes sends everything again, No renews just the file name, and Cancel sends nothing.
        // ctx.op decides who answers, so a job's load gets its yes from the operator that RunLoad
        // puts there.
        const base::Answer answer =
            ctx.op->MessageBox({"INFO", operations::kSameFileQuestion, base::Icon::Question,
                                base::Buttons::YesNoCancel});
        if (answer == base::Answer::Cancel) {
            run.done.kind = operations::LoadOutcome::KeptAsIs;
            run.exit = kCancelled;
            run.reason = "it holds this file already; nothing was sent (--yes loads it again)";
            ctx.err << "kvz load: the programmer holds this file already; nothing was sent (--yes "
                       "loads it again)\n";
            // Shows its own failure; the load ends here either way.
            (void)plink::ResetProgrammer(link, run.target.handle, true);
            return;
        }
        // Set for No alone; for Yes it stays false and the whole image goes out.
        nameOnly = answer == base::Answer::No;
    }
    // Catches a Ctrl-C from before the operation starts. ExitOf is not called on this path, so the
    // exit code is set by hand: NoFileChosen would otherwise map to kFileRefused.
    if (InterruptGuard::Interrupted()) {
        run.done.kind = operations::LoadOutcome::NoFileChosen;
        run.exit = kCancelled;
        run.reason = "cancelled";
        return;
    }

    LoadingProgress progress = LoadingProgress::For(ctx, terminal, fromStart);
    bool logHeaderWritten = false;
    const std::string name = operations::RecordProductName(info);
    // The request refers to locals of this function, among them progress and logHeaderWritten, so
    // they must outlive RunOfflineLoad. The image is moved in and must not be read after this
    // point, which is why the same-file test comes earlier.
    operations::OfflineLoadRequest request{
        link,
        run.console,
        std::move(image),
        name.empty() ? "Not select" : name,
        nameOnly,
        [&](bool withData) {
            // Sends the shared record with the options in it. The command byte tells the
            // programmer whether pages will follow: kCmdStoreData announces data, kCmdStore stores
            // the settings alone.
            return plink::SendSettingsBlock(link, run.target.handle,
                                            withData ? plink::kCmdStoreData : plink::kCmdStore);
        },
        ClockTransfer(ctx, link, run.console, progress, kHeaderAttempts),
        logHeaderWritten,
        {}};
    // Returns when the load has ended, so everything below works on a final result.
    run.done = operations::RunOfflineLoad(request);
    run.exit = ExitOf(run.done);

    // Refers into run.done, so it must be bound after the assignment above.
    const operations::Outcome& outcome = run.done.outcome;
    using operations::LoadOutcome;
    if (run.done.kind == LoadOutcome::Loaded)
        ctx.err << "kvz load: Selected file is loaded to the programmer.\n";
    else if (run.done.kind == LoadOutcome::NameReloaded)
        ctx.err << "kvz load: File name reload is completed.\n";
    else if (!outcome.reason.empty())
        ctx.err << "kvz load: " << outcome.reason << "\n";
    // A transfer that broke off leaves the store incomplete, and the user is told so. An ending of
    // Removed does not get this line.
    if (run.done.kind == LoadOutcome::TransferFailed &&
        run.done.ending != operations::TransferEnding::Removed)
        ctx.err << "kvz load: " << operations::kStoreDamagedText << "\n";
    // The load itself stands. ExitOf has already turned this into kLogNotWritten, so just the
    // messages are left to do.
    if (!run.done.logFailure.empty()) {
        ctx.err << "kvz load: " << run.done.logFailure << "\n";
        ctx.err << "kvz load: error: the load is complete, but its history log entry could not "
                   "be written\n";
    }
    if (!run.done.journalFailure.empty()) {
        ctx.err << "kvz load: " << run.done.journalFailure << "\n";
        ctx.err << "kvz load: error: the load's record could not be written to the journal\n";
        // An earlier code is kept: when both the log entry and the journal record fail, the exit
        // stays kLogNotWritten.
        if (run.exit == kOk) run.exit = kJournalNotWritten;
    }
    if (run.exit == kOk) return;
    // The first match wins, with the interrupt ahead of the rest as in ExitOf. Of a longer reason
    // just the first line is kept, so that it fits a one-line summary: "no answer\ntry again"
    // gives "no answer". A reason without a line break is kept whole.
    if (InterruptGuard::Interrupted())
        run.reason = "cancelled";
    else if (!outcome.reason.empty())
        run.reason = outcome.reason.substr(0, outcome.reason.find('\n'));
    else if (!run.done.logFailure.empty())
        run.reason = "the history log entry could not be written";
    else
        run.reason = "not loaded";
}

// Every programmer of the list, side by side.
int LoadSideBySide(Context& ctx, const ProgrammerList& list, const std::string& file,
                   const LoadOptions& options, const JobChoice* job) {
    // A map, because its elements stay where they are while others are inserted. The references
    // that runOf gives out are used after the lock is released, and a container that moves its
    // elements would leave them dangling.
    std::map<size_t, LoadRun> runs;  // by slot; made as the slots open, side by side
    std::mutex runsMutex;
    // The lock covers the lookup and the first insertion, not the use of the run. That is enough
    // as long as each slot works on its own entry, so do not reach for another slot's run through
    // this.
    auto runOf = [&](Slot& slot) -> LoadRun& {
        std::lock_guard<std::mutex> hold(runsMutex);
        return runs[slot.index];
    };
    // The callbacks hold references to runs, runsMutex, file, options and job, which stay alive
    // until RunOnProgrammers returns. Each callback finds its slot's LoadRun through runOf, so
    // what open puts there is what check, run, result and close work with.
    SideBySideOperation load;
    load.who = "kvz load";
    load.noneDone = "nothing was loaded into any programmer";
    load.doneWord = "loaded";
    load.open = [&](Slot& slot) {
        LoadRun& run = runOf(slot);
        const std::string name = std::to_string(slot.listed.line);
        int r = slot.session->OpenNamed("load", name, run.target);
        // Each step runs only if the one before gave kOk, so r keeps the first failure. The
        // product is looked at last, once --product has been applied.
        if (r == kOk) r = PrepareProgrammer(slot.ctx, *slot.session, run.target, name, options);
        if (r == kOk && HoldsNoProduct(*slot.session)) {
            slot.ctx.err << "kvz load: the programmer holds no product; give --product NAME\n";
            r = kFileRefused;
        }
        // Comes after the opening because it copies the handle. It is made even when r is already
        // a failure, and r is still what is returned.
        run.console = LoadConsole(slot.ctx, run.target, job);
        return r;
    };
    load.check = [&](Slot& slot, const formats::PreparedImage& image) {
        return CheckAgainstProgrammer(*slot.session, runOf(slot), file, image);
    };
    load.run = [&](Slot& slot, formats::PreparedImage image) {
        LoadRun& run = runOf(slot);
        // The two flags say that this slot's progress is not drawn as on a terminal and that the
        // load runs from its start. slot.ctx, not ctx, is passed so that the messages go to the
        // slot's own streams.
        LoadSteps(slot.ctx, *slot.session, run, file, std::move(image), false, true);
        // Read while the handle is still open, before close runs. It stays empty when the
        // programmer does not answer, and the result then falls back to the shared record.
        run.after = plink::ReadProgrammerInfo(slot.session->link(), run.target.handle);
        slot.exit = run.exit;
        slot.reason = run.reason;
    };
    load.result = [&](Slot& slot) {
        const LoadRun& run = runOf(slot);
        // A programmer that no longer answers keeps the line it had before the load.
        const plink::InfoRecord record =
            run.after ? *run.after : slot.session->link().state.ProgrammerInfo;
        return ResultText(ctx, run, record, slot.reason);
    };
    load.json = [&](Slot& slot) {
        const LoadRun& run = runOf(slot);
        const plink::InfoRecord record =
            run.after ? *run.after : slot.session->link().state.ProgrammerInfo;
        return ResultJson(run, record, slot.reason);
    };
    load.close = [&](Slot& slot) { ReleaseProgrammer(*slot.session, runOf(slot).target); };
    return RunOnProgrammers(ctx, list, file, load);
}

}  // namespace

// An entry for other commands, which load a job as one step of their own work. It leaves out what
// RunLoad does first: the program folder is not prepared, and a product that is not in the list is
// found by ApplyOptions, after programmers have been opened.
int LoadJobInto(Context& ctx, const ProgrammerList& list, const JobChoice& job) {
    // Its lines go to stderr: the command's own results are on stdout.
    Context sub = ctx.Part(ctx.err, ctx.err);
    // Set on the sub-context, so the caller's own ctx.yes keeps its value.
    sub.yes = true;  // a job is loaded whole, also into a store that holds its file
    return LoadSideBySide(sub, list, job.imageFile, job.Settings(), &job);
}

namespace {

int RunLoad(Context& ctx) {
    // Each of the calls below takes its own options out of ctx.args. What is left at the end is
    // refused, so the order is programmers, then job, then settings and file.
    ProgrammerChoice chosen;
    if (const int r =
            TakeProgrammerChoice(ctx.args, ctx.err, "load", ProgrammersTaken::OneOrMany, chosen);
        r != kOk)
        return r;
    std::unique_ptr<JobChoice> job;
    if (const int r = TakeJob(ctx, "load", job); r != kOk) return r;
    LoadOptions options;
    std::string file;
    // With a job, the file and the settings both come from it, so FILE.mot, --product or --id
    // beside --job is refused as left over.
    if (job) {
        if (const int r = RefuseRest(ctx.args, ctx.err, "load"); r != kOk) return r;
        options = job->Settings();
        file = job->imageFile;
        // A job is loaded whole: a programmer that holds its file already gets it again.
        ctx.yes = true;
    } else if (const int r = TakeSettingsOptions(ctx, "load", options, &file); r != kOk) {
        return r;
    }
    // A product MCUType.mcu does not list is refused before any programmer is opened.
    if (int refused = kFailed;
        options.product && !FindNamedProduct(ctx, "load", *options.product, &refused))
        return refused;

    PrepareProgramFolder(ctx.programFolder);
    // A list, even of one programmer, goes the side-by-side way and gets its closing word and
    // reasons; what follows serves --programmer alone.
    if (chosen.many) return LoadSideBySide(ctx, *chosen.many, file, options, job.get());

    // The job's load asks nothing: this command's questions are answered yes.
    CliOperator yes(ctx.err, true, false);
    // ctx.op will point at `yes`, a local of this function. This object puts the old operator back
    // on every return. It is declared after `yes` and so destroyed before it, and ctx is not left
    // with a dangling pointer.
    struct Restore {
        Context& ctx;
        base::Operator* op;
        ~Restore() { ctx.op = op; }
    } restore{ctx, ctx.op};
    if (job) ctx.op = &yes;
    const std::string programmer = *chosen.one;
    Session session(ctx);
    LoadRun run;
    if (const int r = session.OpenNamed("load", programmer, run.target); r != kOk) return r;
    // OpenNamed has succeeded by now, and PrepareProgrammer leaves the programmer open when it
    // fails, so this return has to release it.
    if (const int r = PrepareProgrammer(ctx, session, run.target, programmer, options); r != kOk) {
        ReleaseProgrammer(session, run.target);
        return r;
    }
    run.console = LoadConsole(ctx, run.target, job.get());
    // LoadSteps relies on its caller holding this. It is made before the file is converted, so a
    // Ctrl-C during the conversion is noticed as well.
    InterruptGuard guard;
    // A lambda, so that each early return leaves the load steps but not the command: the last
    // read, the output line and the release below still run.
    [&] {
        if (HoldsNoProduct(session)) {
            ctx.err << "kvz load: No product is selected.\n"
                       "kvz load: the programmer holds no product; give --product NAME\n";
            // Shows its own failure; the load ends here either way.
            (void)plink::ResetProgrammer(session.link(), run.target.handle, true);
            run.exit = kFileRefused;
            return;
        }
        // Filled by PrepareFileOnce when it does not refuse the file. `image` is dereferenced only
        // while `refused` is empty, so keep the two checks in this order.
        std::optional<formats::PreparedImage> image;
        std::optional<base::Message> refused = operations::PrepareFileOnce(
            file, ctx.programFolder + operations::kPageImageFile, image);
        if (!refused) refused = CheckAgainstProgrammer(session, run, file, *image);
        if (refused) {
            ctx.err << "kvz load: " << refused->text << "\n";
            // An interrupt can surface as a refusal; it is then reported as cancelled (5) rather
            // than as a bad file (4).
            run.exit = InterruptGuard::Interrupted() ? kCancelled : kFileRefused;
            return;
        }
        LoadSteps(ctx, session, run, file, std::move(*image), StderrIsTerminal(ctx), true);
    }();
    // Read again after success and failure alike, so stdout shows what the programmer holds now.
    // When it does not answer there is no line at all, and the exit code alone tells the result.
    // No outcome is passed, so the line has no closing word and the JSON no "reason".
    if (const auto record = plink::ReadProgrammerInfo(session.link(), run.target.handle))
        ctx.out << ResultText(ctx, run, *record) << "\n";
    // Must follow the read above, which needs the open handle.
    ReleaseProgrammer(session, run.target);
    return run.exit;
}

const Registrar registrar({
    "load",
    "load an S-record file into a programmer's own store (off-line load)",
    "usage: kvz load FILE.mot --programmer N [--product NAME]\n"
    "                [--id HEX | --id-string TEXT] [--power 0|3|5] [--json] [--yes]\n"
    "       kvz load FILE.mot --programmers LIST|all [the same options]\n"
    "       kvz load --job JOB (--programmer N | --programmers LIST|all) [--json]\n\n"
    "Does what Off-line Set and Load File do in the console: resets and reads the\n"
    "programmer, puts the product, ID code and power output into its settings,\n"
    "checks FILE.mot (an S-record file that gives pages, all inside the product's\n"
    "memory map; lines may end in CR, LF or CR LF), sends the settings with the data\n"
    "announced, converts the file into the page image \"Orva Family Brisko.kvz\"\n"
    "beside the program (or reuses it), sends the load header and every page, and\n"
    "reads the programmer's verdict. Progress goes to standard error;\n"
    "the programmer's line, as 'kvz list' prints it, to standard output. A successful\n"
    "load is added to the history log when the console's settings ask for it (the\n"
    "settings and the log are made with the console's first-start values when "
    "missing).\n\n" KVZ_PROGRAMMER_HELP
    "                   (no other programmer is opened)\n"
    "  --product NAME   product of MCUType.mcu ('kvz products'); without it, the one\n"
    "                   the programmer holds\n" KVZ_ID_HELP KVZ_POWER_HELP
    "  --yes            reload when the programmer already holds this file (same time\n"
    "                   stamp and size); without it, only a terminal is asked\n\n"
    "  --programmers LIST|all   every programmer of LIST at once (line numbers or USB\n"
    "                   serial numbers separated by commas, each named once; all: every\n"
    "                   attached one), in the time of one; see below\n" KVZ_JOB_HELP
    "                   A job is always loaded whole, also into a programmer\n"
    "                   that holds its file; the record names the job (kvz epv\n"
    "                   --job checks it).\n\n"
    "With --programmers, every programmer of LIST is opened, reset, read and given the\n"
    "options, and the file is converted once and checked against each one's product,\n"
    "before anything is sent to any of them: a programmer missing, not answering or\n"
    "named twice, or a file refused for any of them, loads none. Then each runs the\n"
    "steps above on its own timer, side by side. On a terminal each programmer has a\n"
    "row of standard error redrawn in place, its messages above the rows, and a count\n"
    "closes the run (\"8 of 8 loaded in 11.2 s\"); otherwise progress and messages are\n"
    "lines after the programmer's line number (\"[03] \"). No question is asked (--yes\n"
    "reloads a file a programmer holds already). Standard output has a line per\n"
    "programmer, the list's columns and \"loaded\" or \"FAILED\" (--json: an array, one\n"
    "object per programmer with its exit code and reason). A programmer that fails\n"
    "stops no other; at the end each failed one is named with its reason. The exit\n"
    "code is 0 only when every one loaded; otherwise the code the failed ones share,\n"
    "or 1 when they differ.\n\n"
    "Ctrl-C cancels the transfer between two pages and resets the programmer; its store\n"
    "is then marked damaged until a load completes.\n\n"
    "The file is converted (or the page image reused, when its digests show it was made\n"
    "from these very bytes) and read back before the programmer is told to expect\n"
    "data: a file refused at that point leaves the programmer's store as it was.\n\n"
    "Exit codes: 0 loaded (or only the file name renewed); 1 the programmer failed\n"
    "(time-out, error code, no answer); 2 wrong arguments or unknown product; 3 the\n"
    "programmer named is not there or can not be opened (the reason is given); 4 the\n"
    "file or product was refused (cannot open, not an S-record file, no data, a page\n"
    "outside the memory map, a bad line, an unwritable page image, no product); 5\n"
    "cancelled (Ctrl-C, or the reload of the same file was not confirmed); 6 loaded,\n"
    "but the history log entry could not be written.\n",
    RunLoad,
});

}  // namespace
}  // namespace cli
