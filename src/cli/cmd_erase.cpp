// kvz erase: the console's Erase through a host without a screen: the blocks
// of the on-line product checked as LIST names them, OK, and the Erase dialog's
// own timer steps on the real clock.
#include <algorithm>
#include <iostream>
#include <sstream>

#include "cli/json.h"
#include "cli/online_target.h"
#include "formats/mcu_file.h"
#include "operations/erase_dlg.h"
#include "operations/settings.h"
#include "ui/headless_host.h"

namespace cli {
namespace {

constexpr int kProductRefused = 4;  // no product selected
constexpr int kCancelled = 5;

using operations::CEraseDlg;

struct BlockRow {
    formats::BlockItem item;
    std::string name;  // as LIST names it: "A", "3", "12"
    bool chosen = false;
    std::string result = "not selected";
};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The completion question is answered Yes: the command ends with the run. A
// warning in its place (blocks not erased) is shown as a warning first.
class EraseOperator : public base::Operator {
public:
    EraseOperator(base::Operator& inner, std::ostream& err) : inner_(inner), err_(err) {}
    base::Answer MessageBox(const base::Message& message) override {
        if (message.text.find("Exit erase mode?") == std::string::npos)
            return inner_.MessageBox(message);
        if (message.icon == base::Icon::Warning) err_ << "kvz erase: " << message.text << "\n";
        return base::Answer::Yes;
    }

private:
    base::Operator& inner_;
    std::ostream& err_;
};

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
    // An empty list is refused below with the blocks there are to choose from.
    if (std::string text; TakeOption(ctx.args, "blocks", text)) {
        if (!text.empty() && !CheckText(ctx.err, "kvz erase", "--blocks", text)) return kUsage;
        o.list = text;
    }
    o.all = TakeFlag(ctx.args, "all");
    if (o.list.has_value() == o.all)
        return WrongCommandLine(ctx.err, "erase", "give --blocks LIST or --all, one of them");
    return TakeSettingsOptions(ctx, "erase", o.settings);
}

// The product and its blocks, checked against LIST before the programmer is
// opened: `rows` holds every block of the product, the chosen ones marked.
int ChooseBlocks(Context& ctx, const EraseOptions& o, std::string& product,
                 std::vector<BlockRow>& rows) {
    console::ConsoleState probe;
    probe.ProgramFolder = ctx.programFolder;
    product = operations::ReadOnlineSettings(probe).product;
    if (o.settings.product) product = *o.settings.product;
    if (operations::IsNotSelect(product)) {
        ctx.op->MessageBox(base::WarningBox("No product is selected."));
        ctx.err << "kvz erase: give --product NAME (or set it with 'kvz config --product NAME')\n";
        return kProductRefused;
    }
    int refused = kFailed;
    auto line = FindNamedProduct(ctx, "erase", product, &refused);
    if (!line) return refused;
    auto items = formats::ReadBlockItems(*line);
    if (!items) {
        ctx.err << "kvz erase: " << items.error().Message() << "\n";
        return kFailed;
    }
    for (const auto& item : *items) {
        BlockRow row{item, item.displayName.substr(6)};
        row.chosen = o.all;
        rows.push_back(row);
    }
    const std::string name = Trim(std::string(line->productName()));
    if (o.list) {
        std::stringstream names(*o.list);
        for (std::string given; std::getline(names, given, ',');) {
            const int at = FindBlockNamed(*items, given);
            if (at < 0) {
                ctx.err << "kvz erase: " << name << " has no block \"" << Trim(given)
                        << "\"; its blocks are " << BlockNames(*items, ",") << "\n";
                return kUsage;
            }
            rows[static_cast<size_t>(at)].chosen = true;
        }
    }

    // Nothing to erase is refused before the programmer is opened: a run that
    // erases no block must not pass for an erased target.
    if (std::none_of(rows.begin(), rows.end(), [](const BlockRow& r) { return r.chosen; })) {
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
        if (row.chosen && row.result != "erased")
            missed += (missed.empty() ? "" : ", ") + row.item.displayName;
    }
    if (!missed.empty()) ctx.err << "kvz erase: not erased: " << missed << "\n";
}

// The console's Erase on the open target: the chosen rows ticked, OK, and the
// dialog's timer steps; each chosen row's result is filled in. False when
// Ctrl-C closed the dialog.
bool RunEraseDialog(Context& ctx, Session& session, OnlineTarget& target,
                    const std::string& product, std::vector<BlockRow>& rows, bool& journalFailed) {
    plink::Link& link = session.link();
    EraseOperator op(*ctx.op, ctx.err);
    ui::HeadlessHost host(*ctx.clock, op,
                          [&](const std::string& text) { ctx.err << "kvz: " << text << "\n"; });
    plink::Link erasing{link.bridge, link.clock, op, link.state};
    bool interrupted = false;
    host.afterTimer = [&](ui::Dialog& dialog) {
        if (!dialog.Ended() && InterruptGuard::Interrupted()) {
            interrupted = true;
            host.Close(dialog);
        }
    };
    host.ExpectModal("erase_dlg", [&](ui::HeadlessHost& h, ui::Dialog& d) {
        auto& dlg = static_cast<CEraseDlg&>(d);
        auto& w = h.WindowOf(d);
        if (w.ListCount(CEraseDlg::kList) != static_cast<int>(rows.size())) {
            ctx.err << "kvz erase: the Erase dialog lists other blocks than " << product << "\n";
            h.Close(d);
            return;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].chosen) h.ToggleRowCheck(d, CEraseDlg::kList, static_cast<int>(i));
        }
        for (auto& row : rows) {
            if (row.chosen) row.result = "not tried";
        }
        h.Click(d, ui::kIdOk);
        if (!d.Ended()) h.RunUntilEnded(d, std::chrono::hours(24));
        for (size_t i = 0; i < rows.size(); ++i) {
            const int r = static_cast<int>(i);
            if (!rows[i].chosen) continue;
            const auto& skipped = dlg.skippedRows();
            if (w.ListCheck(CEraseDlg::kList, r)) {
                rows[i].result = "erased";
            } else if (std::find(skipped.begin(), skipped.end(), r) != skipped.end()) {
                rows[i].result = "not erased (the erase command could not be sent)";
            } else if (r == dlg.eraseIndex && dlg.runEnd() != CEraseDlg::RunEnd::Completed &&
                       dlg.runEnd() != CEraseDlg::RunEnd::None) {
                rows[i].result = "failed";
            }
        }
        if (!d.Ended()) h.Close(d);  // the run stopped at a failure: leave the dialog
    });
    const bool connected = operations::EraseTarget(host, erasing, target.console, &journalFailed);
    if (!connected) {
        for (auto& row : rows) {
            if (row.chosen) row.result = "not tried";
        }
    }
    return !interrupted;
}

// The exit code, with each chosen block's result on standard output.
int ReportErase(Context& ctx, const OnlineTarget& target, const std::vector<BlockRow>& rows,
                bool interrupted, bool journalFailed) {
    bool allErased = true;
    for (const auto& row : rows) {
        if (row.chosen && row.result != "erased") allErased = false;
    }
    const int exit = interrupted || InterruptGuard::Interrupted() ? kCancelled
                     : !allErased                                 ? kFailed
                     : journalFailed                              ? kJournalNotWritten
                                                                  : kOk;
    if (journalFailed)
        ctx.err << "kvz erase: error: the erase's record could not be written to the journal\n";
    if (!allErased) SayNotErased(ctx, rows);
    if (ctx.json) {
        Json blocks = Json::array();
        for (const auto& row : rows) {
            if (!row.chosen) continue;
            blocks.push_back({{"block", Text(row.name)},
                              {"start", Text("0x" + row.item.startText)},
                              {"size", Text(Trim(row.item.sizeText))},
                              {"erased", row.result == "erased"},
                              {"result", Text(row.result)}});
        }
        ctx.out << Dump({{"sn", Text(target.console.CurrentProgrammerSn)},
                         {"usb_serial", Text(target.programmer.usbSerial)},
                         {"product", Text(target.productText)},
                         {"blocks", std::move(blocks)},
                         {"exit", exit}})
                << "\n";
    } else {
        for (const auto& row : rows) {
            if (!row.chosen) continue;
            char text[160];
            std::snprintf(text, sizeof text, "%-9s 0x%s %-4s %s\n", row.item.displayName.c_str(),
                          row.item.startText.c_str(), row.item.sizeText.c_str(),
                          row.result.c_str());
            ctx.out << text;
        }
    }
    return exit;
}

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
        if (r == kFailed) SayNotErased(ctx, rows);
        return r;
    }
    InterruptGuard guard;
    bool journalFailed = false;
    const bool interrupted = !RunEraseDialog(ctx, session, target, product, rows, journalFailed);
    const int exit = ReportErase(ctx, target, rows, interrupted, journalFailed);
    CloseOnlineTarget(session, target);
    return exit;
}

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
