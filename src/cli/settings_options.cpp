#include "cli/settings_options.h"

#include <ostream>

#include "base/operator.h"
#include "formats/mcu_file.h"

namespace cli {

int TakeSettingsOptions(Context& ctx, const char* command, SettingsOptions& options) {
    std::string value;
    if (TakeOption(ctx.args, "product", value)) options.product = value;
    std::string hex, text;
    const bool hasHex = TakeOption(ctx.args, "id", hex);
    const bool hasText = TakeOption(ctx.args, "id-string", text);
    if (TakeOption(ctx.args, "power", value)) {
        if (value == "0") {
            options.power = operations::kPowerNone;
        } else if (value == "3") {
            options.power = operations::kPower3V;
        } else if (value == "5") {
            options.power = operations::kPower5V;
        } else {
            ctx.err << "kvz " << command << ": --power takes 0 (no output), 3 or 5 (volts), not "
                    << value << "\n";
            return kUsage;
        }
    }
    if (!ctx.args.empty()) {
        ctx.err << "kvz " << command << ": unexpected argument " << ctx.args[0] << "\n";
        return kUsage;
    }
    if (hasHex && hasText) {
        ctx.err << "kvz " << command << ": give --id or --id-string, not both\n";
        return kUsage;
    }
    if (!hasHex && !hasText) return kOk;

    const operations::IdInput id = operations::ParseIdInput(hasHex ? hex : text, hasText);
    switch (id.verdict) {
        case operations::IdVerdict::Empty:
            ctx.op->MessageBox(base::WarningBox("You haven't input ID yet!"));
            return kUsage;
        case operations::IdVerdict::NotHex:
            ctx.op->MessageBox(base::ErrorBox("Please input with HEX format!"));
            return kUsage;
        case operations::IdVerdict::OddDigits:
            ctx.op->MessageBox(base::ErrorBox("Please input with completed byte!"));
            return kUsage;
        case operations::IdVerdict::TooLong:
            ctx.op->MessageBox(base::WarningBox(operations::kIdTooLong));
            return kUsage;
        case operations::IdVerdict::Short:
            if (ctx.op->MessageBox({"WARNING", operations::kShortIdQuestion, base::Icon::Warning,
                                    base::Buttons::YesNo}) != base::Answer::Yes) {
                ctx.err << "kvz " << command << ": nothing changed\n";
                return kFailed;
            }
            break;
        case operations::IdVerdict::Complete:
            break;
    }
    options.id = id;
    return kOk;
}

std::optional<formats::ProductLine> FindNamedProduct(Context& ctx, const char* command,
                                                     const std::string& name) {
    const std::string path = ctx.McuFilePath();
    auto found = formats::FindProduct(path, formats::PadField(name, formats::kProductNameWidth));
    if (!found) {
        operations::ShowMcuError(*ctx.op, found.error());
        return std::nullopt;
    }
    if (!*found || name.size() > formats::kProductNameWidth) {
        ctx.err << "kvz " << command << ": no product \"" << name << "\" in " << path
                << "; 'kvz products' lists them\n";
        return std::nullopt;
    }
    return **found;
}

}  // namespace cli
