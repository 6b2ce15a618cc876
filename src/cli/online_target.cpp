/*
 * Prepares an on-line command in two steps: the settings of the INI file and the command line are
 * merged into a console state and a link state, then the programmer is opened, reset and read. The
 * settings come first, so a refused product name ends the command before any hardware is touched.
 * Both steps fill one OnlineTarget, and its programmer handle decides whether closing has anything
 * left to do. The block helpers translate between the names typed in a LIST and positions in a
 * block vector.
 */
#include "cli/online_target.h"

#include <cctype>
#include <cstdio>
#include <ostream>

#include "formats/mcu_file.h"
#include "link/commands.h"
#include "operations/settings.h"

namespace cli {

int TakeOnlineSettings(Context& ctx, const char* command, const SettingsOptions& options,
                       plink::LinkState& state, OnlineTarget& target) {
    // This console is handed to ReadOnlineSettings below, so its folders and product list are
    // filled in first.
    auto& console = target.console;
    console.ProgramFolder = ctx.programFolder;
    console.ShareFolder = ctx.shareFolder;
    console.products = ctx.Products();
    console.OfflineMode = false;

    // The product first: a wrong name is a wrong command line, found before any
    // programmer is touched.
    const operations::OnlineSettings settings = operations::ReadOnlineSettings(console);
    std::string product = settings.product;
    if (options.product) {
        if (operations::IsNotSelect(*options.product)) {
            product = operations::kNotSelect;
        } else {
            // Preset, so that a refusal has an exit code even if FindNamedProduct leaves this
            // alone.
            int refused = kFailed;
            auto line = FindNamedProduct(ctx, command, *options.product, &refused);
            if (!line) return refused;
            const std::string_view n = line->productName();
            // Cuts the trailing blanks: in "AB12  " the last other character is at 3, so four are
            // kept. For a name of blanks alone, npos + 1 wraps to 0 and the result is empty.
            product = std::string(n.substr(0, n.find_last_not_of(' ') + 1));
        }
    }
    target.productText = product;
    // The lookup needs the padded name; productText keeps the unpadded one.
    state.SelectedProduct = formats::PadField(product, formats::kProductNameWidth);
    auto found = console.products->Find(state.SelectedProduct);
    // A product that is not found is no error here: the type code, the memory map and productKnown
    // are left as they were, and the call still returns kOk.
    if (found && *found && !operations::IsNotSelect(product)) {
        const formats::ProductLine& line = **found;
        state.ProductTypeCode = line.typeCode();
        // The map is computed from the console's present userRomStart, so this must come before
        // that field is overwritten below.
        const formats::MemoryMap map = formats::ComputeMemoryMap(line, console.userRomStart);
        console.dataFlashStart = map.dataFlashStart;
        console.dataFlashEnd = map.dataFlashEnd;
        console.userRomStart = map.userRomStart;
        console.userRomEnd = map.userRomEnd;
        target.productKnown = true;
    }
    // For power and ID code alike, a value from the command line wins over the INI file.
    state.PowerSetting =
        options.power ? *options.power : operations::PowerCodeFromIni(settings.power);
    state.IdCode = options.id ? options.id->bytes : operations::IdFromIniText(settings.idText);
    return kOk;
}

int OpenOnlineProgrammer(Context& ctx, Session& session, plink::Link& link, const char* command,
                         const std::string& name, OnlineTarget& target) {
    if (const int r = session.OpenNamed(command, name, target.programmer); r != kOk) return r;

    // As On-line Test opens the Single Operation dialog: reset, take, read again.
    if (!plink::ResetProgrammer(link, target.programmer.handle, true) ||
        !plink::ReadSharedProgrammerInfo(link, target.programmer.handle)) {
        // Reached when the reset fails, in which case the read is not tried, or when the read
        // itself fails.
        ctx.err << "kvz " << command << ": programmer " << name << " did not answer\n";
        // The handle is open by now, and the caller gets only an exit code, so it is released
        // here.
        CloseOnlineTarget(session, link, target);
        return kFailed;
    }
    auto& console = target.console;
    console.CurrentProgrammer = target.programmer.handle;
    char sn[16];
    std::snprintf(sn, sizeof sn, "%02d", target.programmer.line);
    console.CurrentProgrammerSn = sn;
    console.CurrentProgrammerLine = target.programmer.line;
    console.CurrentProgrammerSerial = target.programmer.usbSerial;
    console.CurrentProgrammerPort = target.programmer.portPath;
    console.ProgramName = "kvz";
    return kOk;
}

int OpenOnlineTarget(Context& ctx, Session& session, const char* command, const std::string& name,
                     const SettingsOptions& options, OnlineTarget& target) {
    plink::Link& link = session.link();
    // The settings go into the state of the same link that then resets and reads the programmer.
    if (const int r = TakeOnlineSettings(ctx, command, options, link.state, target); r != kOk)
        return r;
    return OpenOnlineProgrammer(ctx, session, link, command, name, target);
}

namespace {

std::string Upper(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // which a plain char above 127 may be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // Without this return, substr would be given npos as its start and throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "Block A" -> "A": the name a LIST gives.
std::string ListName(const formats::BlockItem& block) {
    // A display name needs at least six characters, since substr throws std::out_of_range when its
    // start lies past the end.
    return block.displayName.substr(6);
}

}  // namespace

int FindBlockNamed(const std::vector<formats::BlockItem>& blocks, const std::string& name) {
    std::string wanted = Upper(Trim(name));
    // Trimmed again for extra blanks after the prefix: " block  a" becomes "BLOCK  A", then "A",
    // and matches "Block A". If two blocks share a name, the first one wins.
    if (wanted.rfind("BLOCK ", 0) == 0) wanted = Trim(wanted.substr(6));
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (Upper(ListName(blocks[i])) == wanted) return static_cast<int>(i);
    }
    return -1;
}

std::string BlockNames(const std::vector<formats::BlockItem>& blocks,
                       const std::string& separator) {
    std::string names;
    for (const auto& block : blocks) names += (names.empty() ? "" : separator) + ListName(block);
    return names;
}

void CloseOnlineTarget(Session& session, plink::Link& link, OnlineTarget& target) {
    plink::BridgeHandle& handle = target.programmer.handle;
    if (!handle.IsOpen()) return;
    // Not checked: every operation starts with a reset of its own.
    (void)plink::WriteLinkMode(link, handle, plink::kLinkRelease);
    session.bridge().BridgeClose(handle);
    // The reference writes through to the target, so a second close returns at the check above.
    handle = plink::kNoHandle;
}

void CloseOnlineTarget(Session& session, OnlineTarget& target) {
    CloseOnlineTarget(session, session.link(), target);
}

}  // namespace cli
