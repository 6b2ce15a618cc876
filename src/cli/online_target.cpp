#include "cli/online_target.h"

#include <cstdio>
#include <ostream>

#include "formats/mcu_file.h"
#include "link/commands.h"
#include "operations/settings.h"

namespace cli {

int OpenOnlineTarget(Context& ctx, Session& session, const char* command, const std::string& name,
                     const SettingsOptions& options, OnlineTarget& target) {
    auto& console = target.console;
    console.ProgramFolder = ctx.programFolder;
    console.ShareFolder = ctx.shareFolder;
    console.OfflineMode = false;

    // The product first: a wrong name is a wrong command line, found before any
    // programmer is touched.
    const operations::OnlineSettings settings = operations::ReadOnlineSettings(console);
    std::string product = settings.product;
    if (options.product) {
        if (operations::IsNotSelect(*options.product)) {
            product = operations::kNotSelect;
        } else {
            auto line = FindNamedProduct(ctx, command, *options.product);
            if (!line) return kUsage;
            const std::string_view n = line->productName();
            product = std::string(n.substr(0, n.find_last_not_of(' ') + 1));
        }
    }
    plink::LinkState& state = session.link().state;
    target.productText = product;
    state.SelectedProduct = formats::PadField(product, formats::kProductNameWidth);
    auto found =
        formats::FindProduct(console.SharePathOf(formats::kMcuFileName), state.SelectedProduct);
    if (found && *found && !operations::IsNotSelect(product)) {
        const formats::ProductLine& line = **found;
        state.ProductTypeCode = line.typeCode();
        const formats::MemoryMap map = formats::ComputeMemoryMap(line, console.userRomStart);
        console.dataFlashStart = map.dataFlashStart;
        console.dataFlashEnd = map.dataFlashEnd;
        console.userRomStart = map.userRomStart;
        console.userRomEnd = map.userRomEnd;
        target.productKnown = true;
    }
    state.PowerSetting =
        options.power ? *options.power : operations::PowerCodeFromIni(settings.power);
    state.IdCode = options.id ? options.id->bytes : operations::IdFromIniText(settings.idText);

    if (const int r = session.OpenNamed(command, name, target.programmer); r != kOk) return r;

    // As On-line Test opens the Single Operation dialog: reset, take, read again.
    plink::Link& link = session.link();
    if (!plink::ResetProgrammer(link, target.programmer.handle, true) ||
        !plink::ReadSharedProgrammerInfo(link, target.programmer.handle)) {
        ctx.err << "kvz " << command << ": programmer " << name << " did not answer\n";
        CloseOnlineTarget(session, target);
        return kFailed;
    }
    console.CurrentProgrammer = target.programmer.handle;
    char sn[16];
    std::snprintf(sn, sizeof sn, "%02d", target.programmer.line);
    console.CurrentProgrammerSn = sn;
    console.CurrentProgrammerSerial = target.programmer.usbSerial;
    console.CurrentProgrammerPort = target.programmer.portPath;
    console.ProgramName = "kvz";
    return kOk;
}

void CloseOnlineTarget(Session& session, OnlineTarget& target) {
    plink::BridgeHandle& handle = target.programmer.handle;
    if (!handle.IsOpen()) return;
    // Not checked: every operation starts with a reset of its own.
    (void)plink::WriteLinkMode(session.link(), handle, plink::kLinkRelease);
    session.bridge().BridgeClose(handle);
    handle = plink::kNoHandle;
}

}  // namespace cli
