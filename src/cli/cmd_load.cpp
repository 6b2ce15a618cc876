// kvz load: an off-line load, the console's Load File through a host without a
// screen, running the Loading dialog's own step machine on the real clock.
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "cli/command_host.h"
#include "cli/json.h"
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
constexpr int kCancelled = 5;    // interrupted, or the reload was not confirmed

// A programmer that never takes the load header would be retried forever; the
// window's operator ends that with Cancel, a script can not.
constexpr int kHeaderAttempts = 20;

// The settings part as the Single Operation dialog would edit it.
int ApplyOptions(Context& ctx, plink::InfoRecord& record, const SettingsOptions& options) {
    if (options.product) {
        const std::string& product = *options.product;
        const std::string mcu = ctx.McuFilePath();
        auto line =
            formats::FindProduct(mcu, formats::PadField(product, formats::kProductNameWidth));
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

int ExitOf(const operations::LoadResult& result, bool fileRefused) {
    using operations::LoadOutcome;
    using Ending = operations::CFileDataDlg::Ending;
    if (InterruptGuard::Interrupted()) return kCancelled;
    switch (result.outcome) {
        case LoadOutcome::Loaded:
            return result.logFailed ? kLogNotWritten : kOk;
        case LoadOutcome::NameReloaded:
            return kOk;
        case LoadOutcome::NoProduct:
            return kFileRefused;
        case LoadOutcome::NoFileChosen:
            return fileRefused ? kFileRefused : kFailed;
        case LoadOutcome::KeptAsIs:
            return kCancelled;
        case LoadOutcome::SettingsFailed:
            return kFailed;
        case LoadOutcome::TransferFailed:
            if (result.ending == Ending::Cancelled) return kCancelled;
            if (result.ending == Ending::FileError) return kFileRefused;
            return kFailed;
    }
    return kFailed;
}

// The programmer's line as 'kvz list' shows it, as JSON; `outcome`, when given, is "reason".
Json ResultJson(const FoundProgrammer& p, const plink::InfoRecord& record,
                const operations::LoadResult& result, int exit,
                const std::optional<std::string>& outcome = std::nullopt) {
    const auto texts = console::LineTexts(record);
    const bool loaded = result.outcome == operations::LoadOutcome::Loaded ||
                        result.outcome == operations::LoadOutcome::NameReloaded;
    Json json = {{"sn", Text(std::to_string(p.line))},
                 {"usb_serial", Text(p.usbSerial)},
                 {"loaded", loaded},
                 {"exit", exit},
                 {"target_mcu", Field(texts[0])},
                 {"file_name", Field(texts[1])},
                 {"modify_time", Field(texts[2])},
                 {"file_size", Field(texts[3])}};
    if (outcome) json["reason"] = Text(*outcome);
    return json;
}

// The programmer's line as 'kvz list' prints it (a JSON object without its line
// end); `outcome`, when given, ends the line (the JSON object has "reason").
std::string ResultText(const Context& ctx, const FoundProgrammer& p,
                       const plink::InfoRecord& record, const operations::LoadResult& result,
                       int exit, const std::optional<std::string>& outcome = std::nullopt) {
    if (ctx.json) return Dump(ResultJson(p, record, result, exit, outcome));
    const auto texts = console::LineTexts(record);
    auto shown = texts;
    for (auto& text : shown) text = TerminalText(text);
    char line[256];
    std::snprintf(line, sizeof line, "%02d  %-16s %-12s %-16s %-17s %10s", p.line,
                  p.usbSerial.c_str(), shown[0].c_str(), shown[1].c_str(), shown[2].c_str(),
                  shown[3].c_str());
    return outcome ? line + std::string("  ") + (exit == kOk ? "loaded" : "FAILED") : line;
}

using LoadOptions = SettingsOptions;

// As Off-line Set opens the Single Operation dialog: reset, take, read again; then
// the settings part as the dialog would edit it. kOk, or an exit code after
// saying why; the programmer is left open either way.
int PrepareProgrammer(Context& ctx, Session& session, FoundProgrammer& target,
                      const std::string& name, const LoadOptions& options) {
    plink::Link& link = session.link();
    if (!plink::ResetProgrammer(link, target.handle, true) ||
        !plink::ReadSharedProgrammerInfo(link, target.handle)) {
        ctx.err << "kvz load: programmer " << name << " did not answer\n";
        return kFailed;
    }
    return ApplyOptions(ctx, link.state.ProgrammerInfo, options);
}

void ReleaseProgrammer(Session& session, FoundProgrammer& target) {
    if (!target.handle.IsOpen()) return;
    // Not checked: every operation starts with a reset of its own.
    (void)plink::WriteLinkMode(session.link(), target.handle, plink::kLinkRelease);
    session.bridge().BridgeClose(target.handle);
    target.handle = plink::kNoHandle;
}

console::ConsoleState LoadConsole(const Context& ctx, const FoundProgrammer& target) {
    console::ConsoleState console;
    console.ProgramFolder = ctx.programFolder;
    console.ShareFolder = ctx.shareFolder;
    console.OfflineMode = true;
    console.CurrentProgrammer = target.handle;
    char sn[16];
    std::snprintf(sn, sizeof sn, "%02d", target.line);
    console.CurrentProgrammerSn = sn;
    console.CurrentProgrammerSerial = target.usbSerial;
    console.CurrentProgrammerPort = target.portPath;
    console.ProgramName = "kvz";
    return console;
}

struct LoadRun {
    operations::LoadResult result;
    int exit = kFailed;
};

// Load File of the Single Operation dialog on a prepared programmer, with the
// Loading dialog's progress on stderr; the failures said there too. The caller
// holds the InterruptGuard.
LoadRun LoadSteps(Context& ctx, Session& session, const FoundProgrammer& target,
                  const std::string& file, bool terminal, console::ConsoleState console) {
    plink::Link& link = session.link();
    CommandHost host(*ctx.clock, *ctx.op, ctx.err, CommandHost::Asks::Open, file);
    LoadingProgress progress(ctx.err, terminal, true);
    host.runUnscriptedModals = true;
    host.afterTimer = [&](ui::Dialog& dialog) {
        progress.Show(host, dialog);
        if (dialog.Ended()) return;
        if (InterruptGuard::Interrupted()) {
            progress.Close();
            host.Click(dialog, ui::kIdCancel);
        } else if (!host.TimerActive(dialog, operations::CFileDataDlg::TIMER_TRANSFER)) {
            progress.Close();
            ctx.err << "kvz load: " << file << " can not be opened for the conversion\n";
            host.Click(dialog, ui::kIdCancel);
        }
    };

    bool logHeaderWritten = false;
    std::string paddedFileName;
    const std::string name = operations::RecordProductName(link.state.ProgrammerInfo);
    operations::OfflineLoadContext load{host,
                                        link,
                                        console,
                                        [&](bool withData) {
                                            return plink::SendSettingsBlock(
                                                link, target.handle,
                                                withData ? plink::kCmdStoreData : plink::kCmdStore);
                                        },
                                        name.empty() ? "Not select" : name,
                                        logHeaderWritten,
                                        paddedFileName,
                                        {},
                                        kHeaderAttempts,
                                        &InterruptGuard::Interrupted};
    LoadRun run;
    run.result = operations::LoadFile(load);
    progress.Close();

    run.exit = ExitOf(run.result, host.FileRefused());
    if (run.result.journalFailed) {
        ctx.err << "kvz load: error: the load's record could not be written to the journal\n";
        if (run.exit == kOk) run.exit = kJournalNotWritten;
    }
    if (run.result.outcome == operations::LoadOutcome::NoProduct)
        ctx.err << "kvz load: the programmer holds no product; give --product NAME\n";
    if (run.result.logFailed)
        ctx.err << "kvz load: error: the load is complete, but its history log entry could not "
                   "be written\n";
    if (run.result.outcome == operations::LoadOutcome::KeptAsIs)
        ctx.err << "kvz load: the programmer holds this file already; nothing was sent (--yes "
                   "loads it again)\n";
    return run;
}

// The reason of a failed load for the summary: what its programmer was last told.
std::string LoadReason(const Slot& slot, const LoadRun& run) {
    if (!slot.op.lastProblem().empty()) return slot.op.lastProblem();
    switch (run.result.outcome) {
        case operations::LoadOutcome::KeptAsIs:
            return "it holds this file already; nothing was sent (--yes loads it again)";
        case operations::LoadOutcome::Loaded:
            return run.result.logFailed ? "the history log entry could not be written" : "";
        default:
            return InterruptGuard::Interrupted() ? "cancelled" : "not loaded";
    }
}

// Every programmer of the list: all opened, prepared and checked against the
// file first, then loaded side by side.
int LoadSideBySide(Context& ctx, const ProgrammerList& list, const std::string& file,
                   const LoadOptions& options) {
    std::mutex errMutex;
    Slots slots;
    if (const int r = MakeSlots(ctx, "kvz load", list, errMutex, slots); r != kOk) return r;
    std::vector<FoundProgrammer> opened(slots.size());
    auto closeAll = [&](int exit) {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i]->session) ReleaseProgrammer(*slots[i]->session, opened[i]);
        for (auto& slot : slots) slot->errLines.Flush();
        return exit;
    };
    // Opened side by side too: each waits for its own programmer's resets.
    std::vector<int> openExit(slots.size(), kOk);
    RunSideBySide(ctx, slots, [&](Slot& slot, size_t i) {
        slot.session = std::make_unique<Session>(slot.ctx);
        const std::string name = std::to_string(slot.listed.line);
        int r = slot.session->OpenNamed("load", name, opened[i]);
        if (r == kOk) r = PrepareProgrammer(slot.ctx, *slot.session, opened[i], name, options);
        if (r == kOk &&
            slot.session->link().state.ProgrammerInfo.bytes[plink::InfoRecord::kProductNumber] ==
                0xFF) {
            slot.ctx.err << "kvz load: the programmer holds no product; give --product NAME\n";
            r = kFileRefused;
        }
        openExit[i] = r;
    });
    for (const int r : openExit) {
        if (r == kOk) continue;
        ctx.err << "kvz load: nothing was loaded into any programmer\n";
        return closeAll(r);
    }

    // One conversion for all, held locked until the last page is sent.
    InterruptGuard guard;
    const std::string imagePath = ctx.programFolder + console::kPageImageFile;
    const std::optional<formats::PreparedImage> made =
        PrepareSharedImage(ctx, "kvz load", file, imagePath);
    if (!made) return closeAll(kFileRefused);
    const formats::PreparedImage& image = *made;
    auto share = [&imagePath, &image] { return ShareImage(imagePath, image); };
    auto contents = [&image] { return ImageContentsOf(image); };
    // Every programmer's memory map, as its own load will check it again.
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = *slots[i];
        console::ConsoleState console = LoadConsole(slot.ctx, opened[i]);
        console.motFilePath = file;
        console.sharedPageImage = contents;
        ui::HeadlessHost host(*slot.ctx.clock, *slot.ctx.op, [](const std::string&) {});
        std::optional<formats::PreparedImage> checked;
        const auto map =
            operations::OfflineMemoryMap(console, slot.session->link().state.ProgrammerInfo);
        if (!operations::CheckLoadData(host, console, map, checked)) {
            ctx.err << "kvz load: nothing was loaded into any programmer\n";
            return closeAll(kFileRefused);
        }
    }

    std::vector<LoadRun> runs(slots.size());
    std::vector<std::optional<plink::InfoRecord>> records(slots.size());
    RunSideBySide(ctx, slots, [&](Slot& slot, size_t i) {
        console::ConsoleState console = LoadConsole(slot.ctx, opened[i]);
        console.sharedPageImage = share;
        runs[i] = LoadSteps(slot.ctx, *slot.session, opened[i], file, false, std::move(console));
        records[i] = plink::ReadProgrammerInfo(slot.session->link(), opened[i].handle);
        ReleaseProgrammer(*slot.session, opened[i]);
        slot.exit = runs[i].exit;
        if (slot.exit != kOk) slot.reason = LoadReason(slot, runs[i]);
    });

    // A programmer that no longer answers keeps the line it had before the load.
    Json results = Json::array();
    for (size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = *slots[i];
        const plink::InfoRecord record =
            records[i] ? *records[i] : slot.session->link().state.ProgrammerInfo;
        if (ctx.json)
            results.push_back(
                ResultJson(opened[i], record, runs[i].result, slot.exit, slot.reason));
        else
            ctx.out << ResultText(ctx, opened[i], record, runs[i].result, slot.exit, slot.reason)
                    << "\n";
    }
    if (ctx.json) ctx.out << Dump(results) << "\n";
    closeAll(kOk);
    return SummarizeSlots(ctx, "kvz load", slots);
}

int RunLoad(Context& ctx) {
    ProgrammerChoice chosen;
    if (const int r =
            TakeProgrammerChoice(ctx.args, ctx.err, "load", ProgrammersTaken::OneOrMany, chosen);
        r != kOk)
        return r;
    LoadOptions options;
    std::string file;
    if (const int r = TakeSettingsOptions(ctx, "load", options, &file); r != kOk) return r;
    // A product MCUType.mcu does not list is refused before any programmer is opened.
    if (int refused = kFailed;
        options.product && !FindNamedProduct(ctx, "load", *options.product, &refused))
        return refused;

    PrepareProgramFolder(ctx.programFolder);
    if (chosen.many) return LoadSideBySide(ctx, *chosen.many, file, options);

    const std::string programmer = *chosen.one;
    Session session(ctx);
    FoundProgrammer target;
    if (const int r = session.OpenNamed("load", programmer, target); r != kOk) return r;
    if (const int r = PrepareProgrammer(ctx, session, target, programmer, options); r != kOk) {
        ReleaseProgrammer(session, target);
        return r;
    }
    InterruptGuard guard;
    const LoadRun run =
        LoadSteps(ctx, session, target, file, StderrIsTerminal(ctx), LoadConsole(ctx, target));
    if (const auto record = plink::ReadProgrammerInfo(session.link(), target.handle))
        ctx.out << ResultText(ctx, target, *record, run.result, run.exit) << "\n";
    ReleaseProgrammer(session, target);
    return run.exit;
}

const Registrar registrar({
    "load",
    "load an S-record file into a programmer's own store (off-line load)",
    "usage: kvz load FILE.mot --programmer N [--product NAME]\n"
    "                [--id HEX | --id-string TEXT] [--power 0|3|5] [--json] [--yes]\n"
    "       kvz load FILE.mot --programmers LIST|all [the same options]\n\n"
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
    "                   attached one), in the time of one; see below\n\n"
    "With --programmers, every programmer of LIST is opened, reset, read and given the\n"
    "options, and the file is converted once and checked against each one's product,\n"
    "before anything is sent to any of them: a programmer missing, not answering or\n"
    "named twice, or a file refused for any of them, loads none. Then each runs the\n"
    "steps above on its own timer, side by side. Progress and messages go to standard\n"
    "error after the programmer's line number (\"[03] \"); no question is asked (--yes\n"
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
