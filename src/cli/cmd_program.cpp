// kvz program: the console's on-line Program through a host without a screen:
// connect, the file's checks and page image, 'P', and the Loading dialog's step
// machine at the target's pace on the real clock.
#include <cstdio>

#include "cli/command_host.h"
#include "cli/json.h"
#include "cli/online_target.h"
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

int RunProgram(Context& ctx) {
    std::optional<std::string> programmerOption;
    if (const int r = TakeName(ctx.args, ctx.err, "kvz program", "programmer", programmerOption);
        r != kOk)
        return r;
    const bool named = programmerOption.has_value();
    const std::string programmer = programmerOption.value_or("");
    std::string file;
    if (!ctx.args.empty() && ctx.args[0].rfind("--", 0) != 0) {
        file = ctx.args[0];
        ctx.args.erase(ctx.args.begin());
    }
    const char* usage =
        "usage: kvz program FILE.mot --programmer N [--product NAME] [--id HEX | --id-string "
        "TEXT] [--power 0|3|5]\n";
    if (!named || file.empty()) {
        ctx.err << usage;
        return kUsage;
    }
    SettingsOptions options;
    if (const int r = TakeSettingsOptions(ctx, "program", options); r != kOk) return r;

    PrepareProgramFolder(ctx.programFolder);
    // The on-line product of the INI file must be one that MCUType.mcu lists, as
    // for 'kvz erase': without its line there is no pace, type code or memory
    // map to program by. A --product NAME is checked by OpenOnlineTarget.
    if (!options.product) {
        console::ConsoleState probe;
        probe.ProgramFolder = ctx.programFolder;
        const std::string product = operations::ReadOnlineSettings(probe).product;
        if (!operations::IsNotSelect(product) && !FindNamedProduct(ctx, "program", product))
            return kUsage;
    }
    Session session(ctx);
    OnlineTarget target;
    if (const int r = OpenOnlineTarget(ctx, session, "program", programmer, options, target);
        r != kOk) {
        return r;
    }
    plink::Link& link = session.link();
    const bool productSelected = !operations::IsNotSelect(link.state.SelectedProduct);

    InterruptGuard guard;
    CommandHost host(*ctx.clock, *ctx.op, ctx.err, CommandHost::Asks::Open, file);
    LoadingProgress progress(ctx.err, StderrIsTerminal(ctx), false);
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
    const operations::ProgramResult result = operations::ProgramTarget(run);
    progress.Close();
    int exit = ExitOf(result, productSelected);
    if (result.journalFailed) {
        ctx.err << "kvz program: error: the run's record could not be written to the journal\n";
        if (exit == kOk) exit = kJournalNotWritten;
    }
    if (!productSelected)
        ctx.err << "kvz program: no product is selected; give --product NAME (or set it with "
                   "'kvz config --product NAME')\n";
    if (result.logFailed)
        ctx.err << "kvz program: error: the target is programmed, but its history log entry "
                   "could not be written\n";

    const bool programmed = result.outcome == operations::ProgramOutcome::Programmed;
    const uint16_t pages = link.state.ProgrammerInfo.PageCount();
    if (ctx.json) {
        ctx.out << "{\"sn\": " << JsonString(target.console.CurrentProgrammerSn)
                << ", \"usb_serial\": " << JsonString(target.programmer.usbSerial)
                << ", \"product\": " << JsonString(target.productText)
                << ", \"file\": " << JsonString(file)
                << ", \"programmed\": " << (programmed ? "true" : "false")
                << ", \"pages\": " << (programmed ? pages : 0)
                << ", \"id_code\": " << JsonString(programmed ? target.console.loadedIdText : "")
                << ", \"exit\": " << exit << "}\n";
    } else {
        char line[256];
        std::snprintf(line, sizeof line, "%s  %-16s %-12s %s: %s",
                      target.console.CurrentProgrammerSn.c_str(),
                      target.programmer.usbSerial.c_str(), target.productText.c_str(), file.c_str(),
                      programmed ? "programmed" : "not programmed");
        ctx.out << line;
        if (programmed) ctx.out << " (" << pages << " pages)";
        ctx.out << "\n";
    }
    CloseOnlineTarget(session, target);
    return exit;
}

const Registrar registrar({
    "program",
    "program a target directly from an S-record file (on-line Program)",
    "usage: kvz program FILE.mot --programmer N [--product NAME] [--id HEX | --id-string TEXT]\n"
    "                   [--power 0|3|5] [--json] [--yes]\n\n"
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
    "to the history log when the settings ask for it.\n\n"
    "  --programmer N   line number (1, 01) or USB serial number, as 'kvz list' shows\n"
    "  --product NAME   product of MCUType.mcu for this run (the INI file is not changed)\n"
    "  --id HEX         the target's ID code for this run, up to 14 hexadecimal digits\n"
    "  --id-string TEXT the ID code as up to 7 characters\n"
    "  --id - | --id-file FILE | --id-string -   the ID code from standard input or\n"
    "                   from FILE (yours, mode 600); in scripts, as --id shows it to\n"
    "                   every user\n"
    "  --power 0|3|5    power output for this run: none, 3.0 V or 5.0 V\n\n"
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
