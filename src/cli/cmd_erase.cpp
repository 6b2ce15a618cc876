// kvz erase: the console's Erase through a host without a screen: the blocks
// of the on-line product checked as LIST names them, OK, and the Erase dialog's
// own timer steps on the real clock.
#include <algorithm>
#include <cctype>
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

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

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

int RunErase(Context& ctx) {
    std::optional<std::string> programmerOption, listOption;
    if (const int r = TakeName(ctx.args, ctx.err, "kvz erase", "programmer", programmerOption);
        r != kOk)
        return r;
    // An empty list is refused below with the blocks there are to choose from.
    if (std::string text; TakeOption(ctx.args, "blocks", text)) {
        if (!text.empty() && !CheckText(ctx.err, "kvz erase", "--blocks", text)) return kUsage;
        listOption = text;
    }
    const bool named = programmerOption.has_value();
    const bool hasList = listOption.has_value();
    const std::string programmer = programmerOption.value_or("");
    const std::string list = listOption.value_or("");
    const bool all = TakeFlag(ctx.args, "all");
    if (!named || hasList == all) {
        ctx.err << "usage: kvz erase --programmer N (--blocks LIST | --all) [--product NAME] "
                   "[--id HEX | --id-string TEXT] [--power 0|3|5]\n";
        return kUsage;
    }
    SettingsOptions options;
    if (const int r = TakeSettingsOptions(ctx, "erase", options); r != kOk) return r;

    PrepareProgramFolder(ctx.programFolder);
    Session session(ctx);
    OnlineTarget target;
    // The product and its blocks are checked against LIST before the programmer
    // is opened; OpenOnlineTarget finds the product first, then the programmer.
    console::ConsoleState probe;
    probe.ProgramFolder = ctx.programFolder;
    std::string product = operations::ReadOnlineSettings(probe).product;
    if (options.product) product = *options.product;
    if (operations::IsNotSelect(product)) {
        ctx.op->MessageBox(base::WarningBox("No product is selected."));
        ctx.err << "kvz erase: give --product NAME (or set it with 'kvz config --product NAME')\n";
        return kProductRefused;
    }
    auto line = FindNamedProduct(ctx, "erase", product);
    if (!line) return kUsage;
    auto items = formats::ReadBlockItems(*line);
    if (!items) {
        ctx.err << "kvz erase: " << items.error().Message() << "\n";
        return kFailed;
    }
    std::vector<BlockRow> rows;
    for (const auto& item : *items) {
        BlockRow row{item, item.displayName.substr(6)};
        row.chosen = all;
        rows.push_back(row);
    }
    if (hasList) {
        std::stringstream names(list);
        for (std::string name; std::getline(names, name, ',');) {
            std::string wanted = Upper(Trim(name));
            if (wanted.rfind("BLOCK ", 0) == 0) wanted = Trim(wanted.substr(6));
            auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const BlockRow& r) { return Upper(r.name) == wanted; });
            if (row == rows.end()) {
                std::string known;
                for (const auto& r : rows) known += (known.empty() ? "" : ",") + r.name;
                ctx.err << "kvz erase: " << Trim(std::string(line->productName()))
                        << " has no block \"" << Trim(name) << "\"; its blocks are " << known
                        << "\n";
                return kUsage;
            }
            row->chosen = true;
        }
    }

    // Nothing to erase is refused before the programmer is opened: a run that
    // erases no block must not pass for an erased target.
    if (std::none_of(rows.begin(), rows.end(), [](const BlockRow& r) { return r.chosen; })) {
        const std::string name = Trim(std::string(line->productName()));
        if (rows.empty()) {
            ctx.err << "kvz erase: " << name << " has no blocks in MCUType.mcu; nothing to erase\n";
        } else {
            std::string known;
            for (const auto& r : rows) known += (known.empty() ? "" : ",") + r.name;
            ctx.err << "kvz erase: no block chosen; --blocks names at least one of " << known
                    << " (or give --all)\n";
        }
        return kUsage;
    }

    // Every way out after this point with a block not erased names them.
    const auto sayNotErased = [&] {
        std::string missed;
        for (const auto& row : rows) {
            if (row.chosen && row.result != "erased")
                missed += (missed.empty() ? "" : ", ") + row.item.displayName;
        }
        if (!missed.empty()) ctx.err << "kvz erase: not erased: " << missed << "\n";
    };
    if (const int r = OpenOnlineTarget(ctx, session, "erase", programmer, options, target);
        r != kOk) {
        if (r == kFailed) sayNotErased();
        return r;
    }
    plink::Link& link = session.link();

    InterruptGuard guard;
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
    bool journalFailed = false;
    const bool connected = operations::EraseTarget(host, erasing, target.console, &journalFailed);
    if (!connected) {
        for (auto& row : rows) {
            if (row.chosen) row.result = "not tried";
        }
    }

    bool allErased = connected;
    for (const auto& row : rows) {
        if (row.chosen && row.result != "erased") allErased = false;
    }
    const int exit = interrupted || InterruptGuard::Interrupted() ? kCancelled
                     : !allErased                                 ? kFailed
                     : journalFailed                              ? kJournalNotWritten
                                                                  : kOk;
    if (journalFailed)
        ctx.err << "kvz erase: error: the erase's record could not be written to the journal\n";
    if (!allErased) sayNotErased();
    if (ctx.json) {
        ctx.out << "{\"sn\": " << JsonString(target.console.CurrentProgrammerSn)
                << ", \"usb_serial\": " << JsonString(target.programmer.usbSerial)
                << ", \"product\": " << JsonString(target.productText) << ", \"blocks\": [";
        bool first = true;
        for (const auto& row : rows) {
            if (!row.chosen) continue;
            ctx.out << (first ? "" : ", ") << "{\"block\": " << JsonString(row.name)
                    << ", \"start\": " << JsonString("0x" + row.item.startText)
                    << ", \"size\": " << JsonString(Trim(row.item.sizeText))
                    << ", \"erased\": " << (row.result == "erased" ? "true" : "false")
                    << ", \"result\": " << JsonString(row.result) << "}";
            first = false;
        }
        ctx.out << "], \"exit\": " << exit << "}\n";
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
    CloseOnlineTarget(session, target);
    return exit;
}

const Registrar registrar({
    "erase",
    "erase chosen flash blocks of a target (on-line Erase)",
    "usage: kvz erase --programmer N (--blocks LIST | --all) [--product NAME]\n"
    "                 [--id HEX | --id-string TEXT] [--power 0|3|5] [--json]\n\n"
    "Does what On-line Test and Erase do in the console: resets and reads the\n"
    "programmer, connects to the target with the console's on-line product, power\n"
    "output and ID code ('kvz config'), and erases the chosen blocks of the product\n"
    "one after the other, in the order MCUType.mcu lists them, whatever the order of\n"
    "LIST. Each chosen block's result goes to standard output.\n\n"
    "  --programmer N   line number (1, 01) or USB serial number, as 'kvz list' shows\n"
    "  --blocks LIST    blocks as the Erase dialog names them, without \"Block \":\n"
    "                   A,B,0,3\n"
    "  --all            every block of the product\n"
    "  --product NAME   product of MCUType.mcu for this run (the INI file is not changed)\n"
    "  --id, --id-string, --power   the target's ID code and the power output for this run\n"
    "  --id - | --id-file FILE | --id-string -   the ID code from standard input or\n"
    "                   from FILE (yours, mode 600); in scripts, as --id shows it to\n"
    "                   every user\n\n"
    "Exit codes: 0 every chosen block erased; 1 a block was not erased (connect, error\n"
    "code, refused, time-out, a command that could not be sent), the blocks not erased\n"
    "named on standard error; 2 wrong arguments, an unknown product, a block the\n"
    "product does not have, or no block chosen (an empty LIST, --all on a product\n"
    "without blocks); 3 the programmer named is not there; 4 no product is selected;\n"
    "5 cancelled (Ctrl-C).\n",
    RunErase,
});

}  // namespace
}  // namespace cli
