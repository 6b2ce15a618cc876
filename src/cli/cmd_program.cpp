// kvz program: the console's on-line Program through a host without a screen:
// connect, the file's checks and page image, 'P', and the Loading dialog's step
// machine at the target's pace on the real clock.
#include <cstdio>
#include <mutex>
#include <optional>

#include "cli/command_host.h"
#include "cli/json.h"
#include "cli/online_target.h"
#include "cli/side_by_side.h"
#include "formats/page_image.h"
#include "formats/srecord_reader.h"
#include "operations/offline_load.h"
#include "operations/online_program.h"
#include "operations/settings.h"
#include "ui/headless_host.h"

namespace cli {
namespace {

constexpr int kFileRefused = 4;  // the file or the product can not be programmed
constexpr int kCancelled = 5;    // interrupted
constexpr int kHeaderAttempts = 20;

int ExitOf(const operations::ProgramResult& result, bool productSelected) {
    using operations::ProgramOutcome;
    using Ending = operations::CFileDataDlg::Ending;
    if (InterruptGuard::Interrupted()) return kCancelled;
    switch (result.outcome) {
        case ProgramOutcome::Programmed:
            return result.logFailed ? kLogNotWritten : kOk;
        case ProgramOutcome::ConnectFailed:
            return productSelected ? kFailed : kFileRefused;
        case ProgramOutcome::NoFileChosen:
            return result.filesRefused ? kFileRefused : kFailed;
        case ProgramOutcome::CommandFailed:
            return kFailed;
        case ProgramOutcome::TransferFailed:
            if (result.ending == Ending::Cancelled) return kCancelled;
            if (result.ending == Ending::FileError) return kFileRefused;
            return kFailed;
    }
    return kFailed;
}

struct ProgramRun {
    operations::ProgramResult result;
    int exit = kFailed;
};

// Program of the Single Operation dialog on an opened target, with the Loading
// dialog's progress on stderr; the failures said there too. The caller holds the
// InterruptGuard.
ProgramRun ProgramSteps(Context& ctx, Session& session, OnlineTarget& target,
                        const std::string& file, bool terminal) {
    plink::Link& link = session.link();
    const bool productSelected = !operations::IsNotSelect(link.state.SelectedProduct);
    CommandHost host(*ctx.clock, *ctx.op, ctx.err, CommandHost::Asks::Open, file);
    LoadingProgress progress(ctx.err, terminal, false);
    host.runUnscriptedModals = true;
    host.afterTimer = [&](ui::Dialog& dialog) {
        progress.Show(host, dialog);
        if (dialog.Ended()) return;
        if (InterruptGuard::Interrupted()) {
            host.Click(dialog, ui::kIdCancel);
        } else if (!host.TimerActive(dialog, operations::CFileDataDlg::TIMER_TRANSFER)) {
            ctx.err << "\nkvz program: " << file << " can not be opened for the conversion\n";
            host.Click(dialog, ui::kIdCancel);
        }
    };

    bool logHeaderWritten = false;
    operations::OnlineProgramContext run{host,
                                         link,
                                         target.console,
                                         target.productText,
                                         logHeaderWritten,
                                         {},
                                         kHeaderAttempts,
                                         &InterruptGuard::Interrupted};
    ProgramRun done;
    done.result = operations::ProgramTarget(run);
    progress.Close();
    done.exit = ExitOf(done.result, productSelected);
    if (done.result.journalFailed) {
        ctx.err << "kvz program: error: the run's record could not be written to the journal\n";
        if (done.exit == kOk) done.exit = kJournalNotWritten;
    }
    if (!productSelected)
        ctx.err << "kvz program: no product is selected; give --product NAME (or set it with "
                   "'kvz config --product NAME')\n";
    if (done.result.logFailed)
        ctx.err << "kvz program: error: the target is programmed, but its history log entry "
                   "could not be written\n";
    return done;
}

// The result as JSON; `outcome`, when given, is "reason".
Json ResultJson(Session& session, const OnlineTarget& target, const std::string& file,
                const ProgramRun& done, const std::optional<std::string>& outcome = std::nullopt) {
    const bool programmed = done.result.outcome == operations::ProgramOutcome::Programmed;
    const uint16_t pages = session.link().state.ProgrammerInfo.PageCount();
    Json json = {{"sn", Text(target.console.CurrentProgrammerSn)},
                 {"usb_serial", Text(target.programmer.usbSerial)},
                 {"product", Text(target.productText)},
                 {"file", Text(file)},
                 {"programmed", programmed},
                 {"pages", programmed ? pages : 0},
                 {"id_code", Text(programmed ? target.console.loadedIdText : "")},
                 {"exit", done.exit}};
    if (outcome) json["reason"] = Text(*outcome);
    return json;
}

// The result as a line, or a JSON object (without the line end); `outcome`, when
// given, is the JSON object's "reason".
std::string ResultText(const Context& ctx, Session& session, const OnlineTarget& target,
                       const std::string& file, const ProgramRun& done,
                       const std::optional<std::string>& outcome = std::nullopt) {
    if (ctx.json) return Dump(ResultJson(session, target, file, done, outcome));
    const bool programmed = done.result.outcome == operations::ProgramOutcome::Programmed;
    const uint16_t pages = session.link().state.ProgrammerInfo.PageCount();
    char line[256];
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
    console::ConsoleState probe;
    probe.ProgramFolder = ctx.programFolder;
    const std::string product = operations::ReadOnlineSettings(probe).product;
    if (!operations::IsNotSelect(product) && !FindNamedProduct(ctx, "program", product))
        return kUsage;
    return kOk;
}

// Every target of the list: all programmers opened and the file checked against
// every product first, then programmed side by side.
int ProgramSideBySide(Context& ctx, const ProgrammerList& list, const std::string& file,
                      const SettingsOptions& options) {
    std::mutex errMutex;
    Slots slots;
    if (const int r = MakeSlots(ctx, "kvz program", list, errMutex, slots); r != kOk) return r;
    std::vector<OnlineTarget> targets(slots.size());
    auto closeAll = [&](int exit) {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i]->session) CloseOnlineTarget(*slots[i]->session, targets[i]);
        for (auto& slot : slots) slot->errLines.Flush();
        return exit;
    };
    // Opened side by side too: each waits for its own programmer's resets.
    std::vector<int> openExit(slots.size(), kOk);
    RunSideBySide(ctx, slots, [&](Slot& slot, size_t i) {
        slot.session = std::make_unique<Session>(slot.ctx);
        int r = OpenOnlineTarget(slot.ctx, *slot.session, "program",
                                 std::to_string(slot.listed.line), options, targets[i]);
        if (r == kOk && operations::IsNotSelect(slot.session->link().state.SelectedProduct)) {
            slot.ctx.err << "kvz program: no product is selected; give --product NAME (or set "
                            "it with 'kvz config --product NAME')\n";
            r = kFileRefused;
        }
        openExit[i] = r;
    });
    for (const int r : openExit) {
        if (r == kOk) continue;
        ctx.err << "kvz program: no target was programmed\n";
        return closeAll(r);
    }

    // One conversion for all, held locked until the last page is sent.
    InterruptGuard guard;
    const std::string imagePath = ctx.programFolder + console::kPageImageFile;
    const std::optional<formats::PreparedImage> made =
        PrepareSharedImage(ctx, "kvz program", file, imagePath);
    if (!made) return closeAll(kFileRefused);
    const formats::PreparedImage& image = *made;
    auto share = [&imagePath, &image] { return ShareImage(imagePath, image); };
    auto contents = [&image] { return ImageContentsOf(image); };
    // Every product's memory map, as each run will check it again before 'P'.
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = *slots[i];
        console::ConsoleState& console = targets[i].console;
        console.motFilePath = file;
        console.sharedPageImage = contents;
        ui::HeadlessHost host(*slot.ctx.clock, *slot.ctx.op, [](const std::string&) {});
        std::optional<formats::PreparedImage> checked;
        const auto map =
            operations::ProductMemoryMap(console, slot.session->link().state.SelectedProduct);
        if (!operations::CheckLoadData(host, console, map, checked)) {
            ctx.err << "kvz program: no target was programmed\n";
            return closeAll(kFileRefused);
        }
    }

    std::vector<ProgramRun> runs(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) targets[i].console.sharedPageImage = share;
    RunSideBySide(ctx, slots, [&](Slot& slot, size_t i) {
        runs[i] = ProgramSteps(slot.ctx, *slot.session, targets[i], file, false);
        CloseOnlineTarget(*slot.session, targets[i]);
        slot.exit = runs[i].exit;
        if (slot.exit == kOk) return;
        slot.reason = slot.op.lastProblem();
        if (slot.reason.empty())
            slot.reason = InterruptGuard::Interrupted() ? "cancelled" : "not programmed";
    });

    Json results = Json::array();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (ctx.json)
            results.push_back(
                ResultJson(*slots[i]->session, targets[i], file, runs[i], slots[i]->reason));
        else
            ctx.out << ResultText(ctx, *slots[i]->session, targets[i], file, runs[i],
                                  slots[i]->reason)
                    << "\n";
    }
    if (ctx.json) ctx.out << Dump(results) << "\n";
    closeAll(kOk);
    return SummarizeSlots(ctx, "kvz program", slots);
}

int RunProgram(Context& ctx) {
    ProgrammerChoice chosen;
    if (const int r =
            TakeProgrammerChoice(ctx.args, ctx.err, "program", ProgrammersTaken::OneOrMany, chosen);
        r != kOk)
        return r;
    SettingsOptions options;
    std::string file;
    if (const int r = TakeSettingsOptions(ctx, "program", options, &file); r != kOk) return r;

    PrepareProgramFolder(ctx.programFolder);
    if (const int r = CheckIniProduct(ctx, options); r != kOk) return r;
    if (chosen.many) return ProgramSideBySide(ctx, *chosen.many, file, options);

    const std::string programmer = *chosen.one;
    Session session(ctx);
    OnlineTarget target;
    if (const int r = OpenOnlineTarget(ctx, session, "program", programmer, options, target);
        r != kOk) {
        return r;
    }
    InterruptGuard guard;
    const ProgramRun done = ProgramSteps(ctx, session, target, file, StderrIsTerminal(ctx));
    ctx.out << ResultText(ctx, session, target, file, done) << "\n";
    CloseOnlineTarget(session, target);
    return done.exit;
}

const Registrar registrar({
    "program",
    "program a target directly from an S-record file (on-line Program)",
    "usage: kvz program FILE.mot --programmer N [--product NAME]\n"
    "                   [--id HEX | --id-string TEXT] [--power 0|3|5]\n"
    "                   [--json] [--yes]\n"
    "       kvz program FILE.mot --programmers LIST|all [the same options]\n\n"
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
        "                   once; all: every attached one), in the time of one; see below\n\n"
        "With --programmers, every programmer of LIST is opened, reset and read, and the\n"
        "file is converted once and checked against the product, before anything is sent\n"
        "to any target: a programmer missing, not answering or named twice, no product or\n"
        "a file refused loads none. Then each connects to its own target and programs it\n"
        "on its own timer, side by side. Progress and messages go to standard error after\n"
        "the programmer's line number (\"[03] \"). Standard output has a line per target\n"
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
