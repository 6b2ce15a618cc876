// kvz set: the off-line settings of one programmer (product, ID code, power),
// sent with 'B' as the Single Operation dialog does in off-line mode.
#include <ostream>

#include "base/operator.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/settings_options.h"
#include "link/commands.h"
#include "operations/settings.h"

namespace cli {
namespace {

// Shows the record as it stands after the edits, not the options, so a setting that was not given
// appears with the value the programmer already kept. RunSet calls it once the programmer has
// confirmed the block, so standard output stays empty on a failure.
void PrintSettings(Context& ctx, const plink::InfoRecord& record) {
    const std::string product = operations::RecordProductName(record);
    const std::string id = operations::IdText(operations::RecordId(record));
    const char* power = operations::PowerText(record.bytes[plink::InfoRecord::kPowerCode]);
    if (ctx.json) {
        ctx.out << Dump({{"product", Text(product)}, {"id_code", Text(id)}, {"power", Text(power)}})
                << "\n";
    } else {
        ctx.out << "Product  " << product << "\nID code  " << id << "\nPower    " << power << "\n";
    }
}

// Everything that can be refused without a programmer comes first: the options, then the product
// lookup. Only then is the session opened, the record read, edited in memory and sent back as one
// block. Keep that order, or a mistyped product name would reset a programmer for nothing.
int RunSet(Context& ctx) {
    ProgrammerChoice chosen;
    if (const int r = TakeProgrammerChoice(ctx.args, ctx.err, "set", ProgrammersTaken::One, chosen);
        r != kOk)
        return r;
    // Dereferenced without a test: this relies on a kOk choice with ProgrammersTaken::One having
    // filled it.
    const std::string name = *chosen.one;
    SettingsOptions options;
    if (const int taken = TakeSettingsOptions(ctx, "set", options); taken != kOk) return taken;
    if (!options.Any())
        return WrongCommandLine(ctx.err, "set",
                                "nothing to set; give --product, --id, --id-string or --power");
    std::optional<formats::ProductLine> product;
    if (options.product) {
        // Starts as kFailed so that a lookup that comes back empty still ends in a failure code;
        // FindNamedProduct can replace it with a more exact one through the pointer.
        int refused = kFailed;
        product = FindNamedProduct(ctx, "set", *options.product, &refused);
        if (!product) return refused;
    }

    Session session(ctx);
    // A vector of one because CloseAll takes the whole list. The handle below is a reference into
    // it, so the vector must not grow or shrink while the handle is in use.
    std::vector<FoundProgrammer> found(1);
    if (const int opened = session.OpenNamed("set", name, found[0]); opened != kOk) return opened;
    plink::BridgeHandle& handle = found[0].handle;
    plink::Link& link = session.link();

    // As Off-line Set: reset and take, then the programmer's own record to edit.
    // Every way out but success says on stderr what failed, whatever the link
    // functions have shown before (an unplugged programmer shows nothing).
    int result = kFailed;
    const std::string who = "kvz set: programmer " + name;
    if (!plink::ResetProgrammer(link, handle, true)) {
        ctx.err << who << " could not be reset and taken; nothing was sent\n";
    } else if (!plink::ReadSharedProgrammerInfo(link, handle)) {
        ctx.err << who << ": its information record could not be read; nothing was sent\n";
    } else {
        // A reference, not a copy: SendSettingsBlock is given only the link, so the edits have to
        // be made in the link's own state to be sent.
        plink::InfoRecord& record = link.state.ProgrammerInfo;
        // Stays Ok when no --product was given, so the chain goes on to check the product the
        // programmer already keeps.
        formats::Status applied = formats::Ok();
        if (product) applied = operations::ApplyProduct(record, *product);
        if (!applied) {
            operations::ShowMcuError(link.op, applied.error());
            ctx.err << who << ": the product could not be set; nothing was sent\n";
        } else if (!operations::RecordHasProduct(record)) {
            link.op.MessageBox(base::WarningBox("No product is selected."));
            ctx.err << who
                    << " keeps no product and none was given (--product NAME); "
                       "nothing was sent\n";
        } else {
            // Runs only once the record is known to name a product. With --power 5 alone, just the
            // power byte changes and the ID code goes back as it was read.
            if (options.id) operations::SetRecordId(record, options.id->bytes);
            if (options.power) record.bytes[plink::InfoRecord::kPowerCode] = *options.power;
            if (plink::SendSettingsBlock(link, handle, plink::kCmdStore)) {
                PrintSettings(ctx, record);
                result = kOk;
            } else {
                ctx.err << who
                        << " did not confirm the settings sent with 'B'; what it keeps now is "
                           "not known ('kvz list' shows it)\n";
            }
        }
    }
    // Not checked: every operation starts with a reset of its own.
    if (handle.IsOpen()) (void)plink::WriteLinkMode(link, handle, plink::kLinkRelease);
    session.CloseAll(found);
    return result;
}

// A namespace-scope object, so its constructor runs during static initialization and nothing has
// to call this command by name. The std::string around kIdHelp is needed: plain character arrays
// can not be joined with +.
const Registrar registrar({
    "set",
    "set a programmer's product, ID code and power for its off-line work",
    "usage: kvz set --programmer N [--product NAME] [--id HEX | --id-string TEXT]\n"
    "               [--power 0|3|5] [--json] [--yes]\n\n"
    "Changes what programmer N (position or USB serial, see 'kvz list') keeps for\n"
    "programming targets on its own, as the console's Off-line Set does: the\n"
    "programmer is reset and taken, its record is read, the settings given are put\n"
    "into it and the settings part is sent back with 'B'. What is not given stays.\n\n"
    "  --product NAME   a product of MCUType.mcu ('kvz products' lists them)\n" +
        std::string(kIdHelp) + kPowerHelp +
        "\n"
        "Prints the programmer's product, ID code and power.\n\n"
        "Exit codes: 0 set; 1 the programmer refused or did not answer (unplugged),\n"
        "MCUType.mcu can not be read, no product is selected, or the question was\n"
        "declined; every failure is named on standard error; 2 a bad option or value,\n"
        "or a product MCUType.mcu does not list; 3 no such programmer.\n",
    RunSet,
});

}  // namespace
}  // namespace cli
