// kvz firmware: the programmer's own firmware rewritten through its boot loader,
// by the update's own steps (`update::UpdateFirmware`) on kvz's loop.
#include <ostream>
#include <string>

#include "cli/json.h"
#include "cli/operation_loop.h"
#include "cli/options.h"
#include "cli/session.h"
#include "operations/outcome.h"
#include "update/update_entry.h"

namespace cli {
namespace {

constexpr int kFileRefused = 4;  // the firmware file was refused before anything was erased

// The update's progress on stderr: redrawn in place on a terminal, a line at
// each erase and every tenth of the pages otherwise.
class ProgressView {
public:
    ProgressView(std::ostream& err, bool terminal) : line_(err, terminal) {}

    // Runs as the callback of the update and may be called far more often than the percentage
    // moves; a repeated value is dropped. As last_ starts at 0, a first report of 0% is not shown.
    void Show(const update::FirmwareRun& run) {
        const int percent = run.progress();
        if (percent == last_) return;
        // The word follows from the percentage alone: up to 20 is shown as erasing, anything above
        // as programming.
        const std::string text = std::string(percent <= 20 ? "erasing" : "programming") + " " +
                                 std::to_string(percent) + "% (" +
                                 std::to_string(run.pagesProgrammed()) + "/" +
                                 std::to_string(run.pageCount()) + " pages)";
        // Off a terminal each change up to 20 gets a line, and after that only a change of the
        // tens: 29 to 30 prints (2 against 3), 30 to 31 does not. A jump from 38 to 41 prints too,
        // since no exact multiple of ten is needed.
        if (line_.terminal())
            line_.Redraw(text + "   ");
        else if (percent <= 20 || percent / 10 != last_ / 10)
            line_.Print(text);
        // Stored even when no line was printed, so the next call is compared with the last
        // percentage seen, not the last one shown.
        last_ = percent;
    }
    void Close() { line_.Close(); }

private:
    ProgressLine line_;
    int last_ = 0;
};

const char* EntryText(plink::BootEntry entry) {
    switch (entry) {
        case plink::BootEntry::Ready:
            return "ready";
        case plink::BootEntry::NoDevice:
            return "no programmer is attached";
        case plink::BootEntry::MoreThanOne:
            return "more than one device is attached; leave only the programmer to update";
        case plink::BootEntry::NotProgrammer:
            return "the attached device is not a programmer (its USB identity is not "
                   "\"5f1e0c31Varnell Brisko\")";
        case plink::BootEntry::OpenFailed:
            return "the programmer can not be opened";
        case plink::BootEntry::SetupFailed:
            return "the programmer does not take 25000 baud or 8 data bits, no parity, 1 stop bit";
        case plink::BootEntry::JumpersNotFitted:
            return "the programmer is not in boot mode: fit its on-board jumpers and plug it in "
                   "again";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new entry state has no text.
    return "";
}

int RunFirmware(Context& ctx) {
    // Works on a copy, so ctx.args stays as it was. The file name has to be taken first, because
    // RefuseRest turns down what is left over.
    std::vector<std::string> args = ctx.args;
    std::string file;
    if (const int r = TakeFileArgument(args, ctx.err, "firmware", file); r != kOk) return r;
    if (const int r = RefuseRest(args, ctx.err, "firmware"); r != kOk) return r;

    Session session(ctx);
    // With --json the view acts as if there were no terminal: progress comes as separate lines and
    // is never redrawn in place.
    ProgressView view(ctx.err, StderrIsTerminal(ctx) && !ctx.json);
    PrepareProgramFolder(ctx.programFolder);
    // Declared after the session, so it is destroyed before the session whose bridge it is used
    // with.
    plink::BridgeHandle handle;
    const update::FirmwareResult outcome =
        update::UpdateFirmware(session.bridge(), handle, file, {ctx.programFolder, "kvz"},
                               *ctx.clock, [&](const update::FirmwareRun& run) { view.Show(run); });
    // Ends the progress output before any result is written, so that the two do not share a line.
    view.Close();
    const bool updated = outcome.outcome.Succeeded();
    // True once the boot loader was entered and the file accepted; only then does a page count
    // belong in the failure message.
    const bool ran = outcome.entry == plink::BootEntry::Ready && outcome.refusal.empty();

    // The tests go from success to the earliest obstacle: an entry problem hides a refusal, and a
    // refusal hides a failure reason.
    std::string result;
    if (updated) {
        result = "updated";
    } else if (outcome.entry != plink::BootEntry::Ready) {
        result = EntryText(outcome.entry);
    } else if (!outcome.refusal.empty()) {
        // This promise holds only while a refusal is set before the first erase; a later problem
        // has to be reported as a failure instead.
        result = "refused: " + outcome.refusal + "; nothing was erased";
    } else if (outcome.outcome.ending == operations::Ending::Failed) {
        result = "failed: " + outcome.outcome.reason;
    } else {
        // There is no exit code of its own for this case: an ending of Cancelled falls through to
        // kFailed at the bottom.
        result = "cancelled";
    }
    const char* incomplete =
        "the programmer's firmware is incomplete: it needs a successful "
        "update before it works again";
    if (ctx.json) {
        // Printed for success and failure alike; in this mode the incomplete firmware shows as a
        // flag, and the sentence about it is left out.
        ctx.out << Dump({{"file", Text(file)},
                         {"updated", updated},
                         {"pages", outcome.pageCount},
                         {"pages_programmed", outcome.pagesProgrammed},
                         {"firmware_incomplete", outcome.firmwareIncomplete},
                         {"result", Text(result)}})
                << "\n";
    } else if (updated) {
        ctx.out << file << ": " << outcome.pagesProgrammed
                << (outcome.pagesProgrammed == 1 ? " page" : " pages")
                << " programmed; the programmer is updated\n";
    } else {
        ctx.err << "kvz firmware: " << result;
        // Gives, for example, "failed: ... after 12 of 64 pages". With no page programmed the
        // count is left out.
        if (ran && outcome.pagesProgrammed != 0)
            ctx.err << " after " << outcome.pagesProgrammed << " of " << outcome.pageCount
                    << " pages";
        ctx.err << "\n";
        if (outcome.firmwareIncomplete) ctx.err << "kvz firmware: " << incomplete << "\n";
    }
    // Stands outside the branches above, so the lost record is reported with --json as well.
    if (outcome.journalLost) {
        ctx.err << "kvz firmware: error: its record could not be written to the journal: "
                << outcome.journalWhy << "\n";
    }
    // A lost record changes the code only of an update that succeeded; a failed one keeps the code
    // of its failure.
    if (updated) return outcome.journalLost ? kJournalNotWritten : kOk;
    if (outcome.outcome.ending == operations::Ending::NoProgrammer) return kNoProgrammer;
    if (outcome.outcome.ending == operations::Ending::Refused) return kFileRefused;
    return kFailed;
}

// Makes the command known at start-up, with RunFirmware as its handler. The usage text states the
// exit codes as plain numbers, so a change to kFileRefused has to be made there as well.
const Registrar registrar({
    "firmware",
    "rewrite a programmer's own firmware through its boot loader",
    "usage: kvz firmware FILE.mot [--json]\n\n"
    "Rewrites the firmware of the programmer's own controller from FILE.mot, as the\n"
    "console's hidden update does. The programmer must be the only device attached,\n"
    "with its boot-mode jumpers fitted (the busy bit held). The whole file is read\n"
    "and checked first: a file that is not an S-record file, has a line the reader\n"
    "can not take, gives no page (no data record), or holds a page outside the\n"
    "firmware memory 0x0FC000-0x0FFFFF is refused before anything is erased. Then\n"
    "the boot loader is synchronised at 25000 baud, its ID code checked (the\n"
    "default, seven FF bytes), the three blocks 0x0FF000, 0x0FE000 and 0x0FC000\n"
    "erased and every page programmed, each page's status read back. Progress goes\n"
    "to standard error. An update that fails once the first erase went out says\n"
    "that the programmer's firmware is incomplete (--json: \"firmware_incomplete\":\n"
    "true): the programmer needs a successful update before it works again.\n\n"
    "Exit codes: 0 every page was programmed; 1 the update failed (the message says\n"
    "where); 3 no programmer is attached; 4 the file was refused (the message names\n"
    "it and the reason) and nothing was erased.\n",
    RunFirmware,
});

}  // namespace
}  // namespace cli
