// kvz config: the console's on-line settings in its INI file (product, ID code,
// power), shown or changed as the Single Operation dialog does in on-line mode.
#include <cstdio>
#include <ostream>

#include "base/ini_file.h"
#include "base/operator.h"
#include "base/safe_file.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/settings_options.h"
#include "console/console_app.h"
#include "operations/console_state.h"
#include "operations/settings.h"

namespace cli {
namespace {

// An empty string passes as well, so the caller has to test the length too.
bool AllHex(std::string_view text) {
    return text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// A value edited by hand that the console reads as something else: the operator
// is told what the console will use instead.
void WarnAboutUnusable(Context& ctx, const std::string& ini, const operations::OnlineSettings& s,
                       const char* power) {
    // The replacement shown is the stored text taken through IdFromIniText and back, so the
    // warning follows that conversion and not a rule of its own.
    if (s.idText.size() != 14 || !AllHex(s.idText)) {
        ctx.err << "kvz config: warning: the ID code \"" << s.idText << "\" in " << ini
                << " is not 14 hexadecimal digits; the console uses "
                << operations::IdText(operations::IdFromIniText(s.idText)) << "\n";
    }
    // Compares the raw text of the file; `power` is the already converted value, which would hide
    // what was edited.
    if (s.power != "00" && s.power != "30" && s.power != "50") {
        ctx.err << "kvz config: warning: the power setting \"" << s.power << "\" in " << ini
                << " is not 00, 30 or 50; the console uses \"" << power << "\"\n";
    }
}

// Makes sure the settings file is there, applies the options under the file's lock, then reads the
// settings back and prints them. Without options the locked part is skipped.
int RunConfig(Context& ctx) {
    SettingsOptions options;
    // Comes first, so that a bad command line ends the command before EnsureSettingsFile can
    // create a file.
    if (const int taken = TakeSettingsOptions(ctx, "config", options); taken != kOk) return taken;
    operations::ConsoleState state;
    state.ProgramFolder = ctx.programFolder;
    const std::string ini = state.PathOf(operations::kSettingsFile);

    std::string why;
    bool busy = false;
    if (console::EnsureSettingsFile(ini, *ctx.clock, &why, &busy) ==
        console::SettingsFile::Failed) {
        // A read-only settings file can still be shown.
        std::string readWhy;
        // Only a plain show may go on with a file that can be read but not written. With options
        // the pointer stays null and the command fails here, before any change is tried.
        std::FILE* readable = options.Any() ? nullptr : base::OpenRegularFile(ini, &readWhy);
        if (!readable) {
            ctx.err << "kvz config: " << (busy ? "" : "can not write " + ini + ": ") << why << "\n";
            return kFailed;
        }
        // The file was opened only to learn that it can be read; ReadOnlineSettings below does the
        // reading.
        std::fclose(readable);
    }

    if (options.Any()) {
        // The whole change, from reading the product to the one write, holds the
        // file's lock: a change of another program in between would be lost.
        base::ProfileChange change(ini);
        if (!change.Lock(*ctx.clock, &why)) {
            ctx.err << "kvz config: " << why << "\n";
            return kFailed;
        }
        // Starts from the stored product, so that --id or --power given alone is checked against
        // the product already selected.
        std::string product = operations::ReadOnlineSettings(state).product;
        if (options.product) {
            if (operations::IsNotSelect(*options.product)) {
                product = operations::kNotSelect;
            } else {
                // Passed to FindNamedProduct for the exit code of a refusal; kFailed stands if it
                // sets none. The return comes before any Set or Commit.
                int refused = kFailed;
                auto line = FindNamedProduct(ctx, "config", *options.product, &refused);
                if (!line) return refused;
                const std::string_view name = line->productName();
                // Cuts the trailing spaces: in "AB12  " the last other character is at 3, so 4 are
                // kept. For a name of spaces only, npos + 1 wraps to 0 and the product is empty.
                product = std::string(name.substr(0, name.find_last_not_of(' ') + 1));
            }
        }
        // Tests the product as it will be after the change: a real --product together with --id
        // passes even if none was selected before, and "Not select" with --id is refused. It
        // stands before the first Set, so that a refusal leaves no part of the change behind.
        if ((options.id || options.power) && operations::IsNotSelect(product)) {
            ctx.op->MessageBox(base::WarningBox("No product is selected."));
            return kFailed;
        }
        // Only keys whose option was given are set; a product merely read above is not written
        // back.
        if (options.product)
            change.Set(operations::kProgrammerSection, operations::kProductNumber, product);
        if (options.id)
            change.Set(operations::kProgrammerSection, operations::kIdCodeKey, options.id->text);
        if (options.power)
            change.Set(operations::kProgrammerSection, operations::kPowerSet,
                       operations::PowerIniText(*options.power));
        if (!change.Commit(&why)) {
            ctx.err << "kvz config: can not write " << ini << ": " << why << "\n";
            return kFailed;
        }
    }

    // Read again after the commit, so the output shows what the file holds and not what was asked
    // for.
    const operations::OnlineSettings s = operations::ReadOnlineSettings(state);
    // Power is shown as the console will use it, while product and ID code are shown as stored;
    // for a hand-edited value the warning gives both.
    const char* power = operations::PowerText(operations::PowerCodeFromIni(s.power));
    WarnAboutUnusable(ctx, ini, s, power);
    if (ctx.json) {
        ctx.out << Dump({{"product", Text(s.product)},
                         {"id_code", Text(s.idText)},
                         {"power", Text(power)}})
                << "\n";
    } else {
        ctx.out << "Product  " << s.product << "\nID code  " << s.idText << "\nPower    " << power
                << "\n";
    }
    return kOk;
}

// A namespace-scope object, so its constructor runs during static initialization, without a call
// from here. The std::string around kIdHelp is needed: two character pointers can not be joined
// with +.
const Registrar registrar({
    "config",
    "show or change the console's on-line product, ID code and power",
    "usage: kvz config [--product NAME] [--id HEX | --id-string TEXT] [--power 0|3|5]\n"
    "                  [--json] [--yes]\n\n"
    "Shows the settings the console uses on-line (On-line Test: program, erase,\n"
    "read), kept in \"Orva Family Brisko.ini\" beside the programs, section\n"
    "\"Programmer information\". With options, changes them first, as the console's\n"
    "dialogs do; nothing is sent to a programmer.\n\n"
    "  --product NAME   a product of MCUType.mcu, or \"Not select\" for none\n" +
        std::string(kIdHelp) + kPowerHelp +
        "\n"
        "ID code and power need a product. A missing settings file is created with the\n"
        "console's first-start values, as the other commands do.\n\n"
        "A change holds the settings file's lock (\"Orva Family Brisko.ini.lock\") from\n"
        "reading to writing and writes all its keys in one replace of the file, so two\n"
        "programs changing settings at once both keep their change and a reader sees the\n"
        "old settings or the new ones. It waits up to 5 seconds for another program's\n"
        "change, then fails. A settings file that is a symbolic link, a FIFO, a folder\n"
        "or read-only is refused; the message names the file and says why.\n\n"
        "Exit codes: 0 shown (and changed); 1 the file can not be written or is locked,\n"
        "MCUType.mcu can not be read, no product is selected, or the question was\n"
        "declined; 2 a bad option or value, or a product MCUType.mcu does not list.\n",
    RunConfig,
});

}  // namespace
}  // namespace cli
