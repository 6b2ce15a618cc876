// kvz erase: the console's Erase as an operation: the blocks of the on-line
// product as LIST names them, erased by the steps the Erase dialog runs on its
// timer, here on kvz's own loop; the results come from the operation's outcome.
#include <algorithm>
#include <iostream>
#include <sstream>

#include "cli/json.h"
#include "cli/online_target.h"
#include "formats/mcu_file.h"
#include "operations/erase_run.h"
#include "operations/settings.h"

namespace cli {
namespace {

constexpr int kProductRefused = 4;  // no product selected
// Outranks every other exit code in ReportErase: a run that was stopped returns 5 even when a
// block also failed.
constexpr int kCancelled = 5;

// Rows keep the order and the count of the product's block items. The same index is used for the
// items, the rows, the request's blocks and the operation's results, so a row must not be sorted
// away or dropped in between.
struct BlockRow {
    formats::BlockItem item;
    std::string name;  // as LIST names it: "A", "3", "12"
    bool chosen = false;
    // The text is also the state: SayNotErased and ReportErase compare it with "erased" to decide
    // what failed. A chosen row that still has this default therefore counts as not erased.
    std::string result = "not selected";
};

// Strips spaces only, not tabs. For "  A " first is 2 and the last non-space is 2, so substr(2, 1)
// gives "A"; text of nothing but spaces gives an empty string.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct EraseOptions {
    std::string programmer;
    std::optional<std::string> list;  // --blocks; nullopt with --all
    bool all = false;
    SettingsOptions settings;
};

int ParseEraseOptions(Context& ctx, EraseOptions& o) {
    ProgrammerChoice chosen;
    if (const int r =
            TakeProgrammerChoice(ctx.args, ctx.err, "erase", ProgrammersTaken::One, chosen);
        r != kOk)
        return r;
    o.programmer = *chosen.one;
    // A list of no names (",") is refused below with the blocks there are to choose from.
    if (const int r = TakeText(ctx.args, ctx.err, "kvz erase", "blocks", o.list); r != kOk)
        return r;
    o.all = TakeFlag(ctx.args, "all");
    // Equal means both were given (true, true) or neither was (false, false). Only the presence of
    // the list is tested here; its names are checked in ChooseBlocks, once the product is known.
    if (o.list.has_value() == o.all)
        return WrongCommandLine(ctx.err, "erase", "give --blocks LIST or --all, one of them");
    return TakeSettingsOptions(ctx, "erase", o.settings);
}

// The product and its blocks, checked against LIST before the programmer is
// opened: `rows` holds every block of the product, the chosen ones marked.
int ChooseBlocks(Context& ctx, const EraseOptions& o, std::string& product,
                 std::vector<BlockRow>& rows) {
    // A throwaway state with just the folder set is enough to read the stored product, so no
    // session is needed yet.
    operations::ConsoleState probe;
    probe.ProgramFolder = ctx.programFolder;
    product = operations::ReadOnlineSettings(probe).product;
    // A product on the command line wins over the stored one, and also rescues a run where none is
    // stored.
    if (o.settings.product) product = *o.settings.product;
    if (operations::IsNotSelect(product)) {
        ctx.op->MessageBox(base::WarningBox("No product is selected."));
        ctx.err << "kvz erase: give --product NAME (or set it with 'kvz config --product NAME')\n";
        return kProductRefused;
    }
    // Starts as a failure, so a lookup that finds nothing can not end in a success code even if it
    // leaves this value alone.
    int refused = kFailed;
    auto line = FindNamedProduct(ctx, "erase", product, &refused);
    if (!line) return refused;
    auto items = formats::ReadBlockItems(*line);
    if (!items) {
        ctx.err << "kvz erase: " << items.error().Message() << "\n";
        return kFailed;
    }
    for (const auto& item : *items) {
        // Drops the six characters of "Block ", so "Block 12" becomes "12". The display name must
        // have at least six characters, as substr throws std::out_of_range beyond the end.
        BlockRow row{item, item.displayName.substr(6)};
        row.chosen = o.all;
        rows.push_back(row);
    }
    const std::string name = Trim(std::string(line->productName()));
    if (o.list) {
        std::stringstream names(*o.list);
        // Splits at commas: "A,,3" gives "A", an empty name and "3", while "A," gives just "A". An
        // empty list gives no name at all, so it passes this loop and is caught by the check for
        // no chosen block.
        for (std::string given; std::getline(names, given, ',');) {
            const int at = FindBlockNamed(*items, given);
            if (at < 0) {
                ctx.err << "kvz erase: " << name << " has no block \"" << Trim(given)
                        << "\"; its blocks are " << BlockNames(*items, ",") << "\n";
                return kUsage;
            }
            // The index found in the items is valid for the rows because one row was pushed for
            // each item, in order. A name given twice only sets the flag again.
            rows[static_cast<size_t>(at)].chosen = true;
        }
    }

    // Nothing to erase is refused before the programmer is opened: a run that
    // erases no block must not pass for an erased target.
    if (std::none_of(rows.begin(), rows.end(), [](const BlockRow& r) { return r.chosen; })) {
        // none_of is true for an empty range, so --all on a product without blocks ends up here
        // too. It gets its own message because there are no names to offer.
        if (rows.empty()) {
            ctx.err << "kvz erase: " << name << " has no blocks in MCUType.mcu; nothing to erase\n";
        } else {
            ctx.err << "kvz erase: no block chosen; --blocks names at least one of "
                    << BlockNames(*items, ",") << " (or give --all)\n";
        }
        return kUsage;
    }
    return kOk;
}

// Every way out after the programmer is opened with a block not erased names them.
void SayNotErased(Context& ctx, const std::vector<BlockRow>& rows) {
    std::string missed;
    for (const auto& row : rows) {
        // When the target could not be opened, the rows still hold their default text, so every
        // chosen block is listed.
        if (row.chosen && row.result != "erased")
            missed += (missed.empty() ? "" : ", ") + row.item.displayName;
    }
    if (!missed.empty()) ctx.err << "kvz erase: not erased: " << missed << "\n";
}

// The console's Erase on the open target, as the erase operation: each chosen
// row's result filled in from the operation's. Ctrl-C stops it after a tick.
operations::EraseResult EraseRows(Session& session, OnlineTarget& target,
                                  std::vector<BlockRow>& rows) {
    operations::EraseRequest request{
        target.console.CurrentProgrammer, session.link().state.SelectedProduct, {}};
    // Blocks that were not chosen are sent along with their flag off; leaving them out would shift
    // the results against the rows.
    for (const auto& row : rows) {
        // The start address goes out without its low byte: 0xFC000 >> 8 is 0xFC0. The 16-bit cast
        // loses nothing for addresses up to 0xFFFFFF.
        request.blocks.push_back(
            {row.item.displayName, static_cast<uint16_t>(row.item.start >> 8), row.chosen});
    }
    operations::EraseResult result =
        operations::EraseBlocks(session.link(), target.console, std::move(request),
                                [] { return InterruptGuard::Interrupted(); });
    // Bounded by both lists. A chosen row without a result keeps its default text and so makes the
    // run a failure.
    for (size_t i = 0; i < rows.size() && i < result.blocks.size(); ++i) {
        switch (result.blocks[i]) {
            case operations::BlockResult::NotChosen:
                break;
            case operations::BlockResult::NotTried:
                rows[i].result = "not tried";
                break;
            case operations::BlockResult::Erased:
                rows[i].result = "erased";
                break;
            case operations::BlockResult::NotSent:
                // Contains the word "erased", but the checks compare the whole string, so this row
                // still counts as not erased.
                rows[i].result = "not erased (the erase command could not be sent)";
                break;
            case operations::BlockResult::Failed:
                rows[i].result = "failed";
                break;
        }
    }
    return result;
}

// The exit code, with each chosen block's result on standard output.
int ReportErase(Context& ctx, const OnlineTarget& target, const std::vector<BlockRow>& rows,
                const operations::EraseResult& result) {
    bool allErased = true;
    for (const auto& row : rows) {
        if (row.chosen && row.result != "erased") allErased = false;
    }
    const operations::Outcome& outcome = result.outcome;
    // An interrupt counts even if the operation itself ran to its end, so Ctrl-C during the last
    // block gives 5 although all the blocks may be erased.
    const bool cancelled =
        outcome.ending == operations::Ending::Cancelled || InterruptGuard::Interrupted();
    // The first match wins. With one block failed and the journal lost the code is kFailed, and
    // the journal's message is still printed below.
    const int exit = cancelled            ? kCancelled
                     : !allErased         ? kFailed
                     : result.journalLost ? kJournalNotWritten
                                          : kOk;
    if (!outcome.Succeeded() && !outcome.reason.empty()) {
        ctx.err << "kvz erase: " << (cancelled ? "" : "error: ") << outcome.reason;
        if (outcome.programmerError != 0) {
            // Room for seven hex digits and the terminator; %02X pads small codes, so 5 prints as
            // "05".
            char code[8];
            std::snprintf(code, sizeof code, "%02X", outcome.programmerError);
            ctx.err << " (error code " << code << ")";
        }
        ctx.err << "\n";
    }
    if (result.journalLost) {
        ctx.err << "kvz erase: error: the erase's record could not be written to the journal: "
                << result.journalWhy << "\n";
    }
    if (!allErased) SayNotErased(ctx, rows);
    if (ctx.json) {
        // Holds the chosen blocks only, under their short names ("A"), while the messages on
        // standard error use the display names.
        Json blocks = Json::array();
        for (const auto& row : rows) {
            if (!row.chosen) continue;
            blocks.push_back({{"block", Text(row.name)},
                              {"start", Text("0x" + row.item.startText)},
                              {"size", Text(Trim(row.item.sizeText))},
                              {"erased", row.result == "erased"},
                              {"result", Text(row.result)}});
        }
        // The object repeats the exit code that the function returns, so a reader of the output
        // alone can tell a cancelled run from a failed one.
        ctx.out << Dump({{"sn", Text(target.console.CurrentProgrammerSn)},
                         {"usb_serial", Text(target.programmer.usbSerial)},
                         {"product", Text(target.productText)},
                         {"blocks", std::move(blocks)},
                         {"exit", exit}})
                << "\n";
    } else {
        for (const auto& row : rows) {
            if (!row.chosen) continue;
            // The longest result text, for a command that could not be sent, takes 48 characters,
            // which leaves 111 for the columns before it and the newline. snprintf cuts at the
            // buffer's end.
            char text[160];
            std::snprintf(text, sizeof text, "%-9s 0x%s %-4s %s\n", row.item.displayName.c_str(),
                          row.item.startText.c_str(), row.item.sizeText.c_str(),
                          row.result.c_str());
            ctx.out << text;
        }
    }
    return exit;
}

// Arguments, product and blocks are all settled before the session is made, so a wrong command
// line is refused without touching the programmer.
int RunErase(Context& ctx) {
    EraseOptions o;
    if (const int r = ParseEraseOptions(ctx, o); r != kOk) return r;
    PrepareProgramFolder(ctx.programFolder);
    std::string product;
    std::vector<BlockRow> rows;
    if (const int r = ChooseBlocks(ctx, o, product, rows); r != kOk) return r;

    Session session(ctx);
    OnlineTarget target;
    if (const int r = OpenOnlineTarget(ctx, session, "erase", o.programmer, o.settings, target);
        r != kOk) {
        // Only a plain failure lists the blocks; the other codes are returned without that line.
        if (r == kFailed) SayNotErased(ctx, rows);
        return r;
    }
    // Must exist before EraseRows, whose stop callback polls it, and it lives until the return, so
    // ReportErase asks about the same interrupt.
    InterruptGuard guard;
    const operations::EraseResult result = EraseRows(session, target, rows);
    const int exit = ReportErase(ctx, target, rows, result);
    // Closing comes after the report, which still reads the target's serial numbers and product;
    // the exit code is already fixed by then.
    CloseOnlineTarget(session, target);
    return exit;
}

// Constructed during static initialisation, which ties the command's name to RunErase; nothing
// else here calls that function. The help macro must expand to a string literal, since it is
// joined to its neighbours by the compiler. The exit codes in the text repeat the constants above
// and have to change with them.
const Registrar registrar({
    "erase",
    "erase chosen flash blocks of a target (on-line Erase)",
    "usage: kvz erase --programmer N (--blocks LIST | --all) [--product NAME]\n"
    "                 [--id HEX | --id-string TEXT] [--power 0|3|5] [--json] [--yes]\n\n"
    "Does what On-line Test and Erase do in the console: resets and reads the\n"
    "programmer, connects to the target with the console's on-line product, power\n"
    "output and ID code ('kvz config'), and erases the chosen blocks of the product\n"
    "one after the other, in the order MCUType.mcu lists them, whatever the order of\n"
    "LIST. Each chosen block's result goes to standard output.\n\n" KVZ_PROGRAMMER_HELP
    "  --blocks LIST    blocks as the Erase dialog names them, without \"Block \":\n"
    "                   A,B,0,3\n"
    "  --all            every block of the product\n" +
        std::string(kOnlineSettingsHelp) +
        "\nExit codes: 0 every chosen block erased; 1 a block was not erased (connect, error\n"
        "code, refused, time-out, a command that could not be sent), the blocks not erased\n"
        "named on standard error; 2 wrong arguments, an unknown product, a block the\n"
        "product does not have, or no block chosen (an empty LIST, --all on a product\n"
        "without blocks); 3 the programmer named is not there; 4 no product is selected;\n"
        "5 cancelled (Ctrl-C).\n",
    RunErase,
});

}  // namespace
}  // namespace cli
