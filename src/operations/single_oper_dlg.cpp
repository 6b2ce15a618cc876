/*
 * Lets one set of controls serve two modes that keep their settings in different places. A tree
 * choice fills the product list, and a list choice goes into ProgrammerInfo in memory when
 * off-line, or into the settings file when on-line. Off-line, the programmer learns of a change
 * only through SendSettings, which then updates the held product and the display. On-line,
 * RefreshProductInfo reads the settings file again and derives the link's product, power, ID and
 * the memory map from it, so it must run after a product or power setting is stored.
 */
#include "operations/single_oper_dlg.h"

#include "base/ini_file.h"
#include "formats/mcu_file.h"
#include "link/commands.h"
#include "operations/addr_dlg.h"
#include "operations/erase_dlg.h"
#include "operations/id_code_set_dlg.h"
#include "operations/offline_load.h"
#include "operations/online_program.h"
#include "operations/power_set_dlg.h"
#include "operations/settings.h"

namespace operations {

namespace {
constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kGreen{0, 255, 0};

// Strips blanks only, not tabs: "AB  " has its last other character at 1, so 2 characters stay.
// Empty or all-blank text finds none and gives an empty string.
std::string TrimRight(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}
}  // namespace

CSingleOperDlg::CSingleOperDlg(ui::Host& host, plink::Bridge& bridge, ConsoleState& state)
    : Dialog(host, "single_oper_dlg"),
      state_(state),
      link_{bridge, host.clock(), host, state.link} {}

std::string CSingleOperDlg::McuPath() const {
    return state_.SharePathOf(formats::kMcuFileName);
}

std::string CSingleOperDlg::Caption(const ConsoleState& state) {
    // Which programmer and which mode, so that the operator works on the one meant.
    std::string caption = "Single Operation";
    if (!state.CurrentProgrammerSn.empty()) {
        caption += " - No." + state.CurrentProgrammerSn;
        // Nested under the line number, so a serial number without a line number is not shown.
        if (!state.CurrentProgrammerSerial.empty())
            caption += " (" + state.CurrentProgrammerSerial + ")";
    }
    return caption + (state.OfflineMode ? " - Off-line" : " - On-line");
}

void CSingleOperDlg::OnInitDialog() {
    auto& w = window();
    w.ListSetColours(kTree, kBlack, kBlack, kGreen);
    w.ListSetColours(kList, kBlack, kBlack, kGreen);
    w.ListSetColumns(kList, {{"", ui::Align::Left, 100}, {"", ui::Align::Left, 80}});
    const bool offline = state_.OfflineMode;
    w.SetCaption(Caption(state_));
    w.Show(kLoadFile, offline);
    for (int id : {kErase, kProgram, kRead}) w.Show(id, !offline);
    logHeaderWritten = false;
    // Must come before RefreshProductInfo, which shows this name in the Product box when off-line.
    heldProduct_ = RecordProductName(state_.link.ProgrammerInfo);
    RefreshProductInfo();
    FillTree();
}

// The old tree is cleared before the file is read, so a failed read leaves an empty tree after the
// error box.
void CSingleOperDlg::FillTree() {
    auto& w = window();
    w.TreeClear(kTree);
    auto tree = formats::ReadTreeEntries(McuPath());
    if (!tree) {
        ShowMcuError(host_, tree.error());
        return;
    }
    for (const auto& group : *tree) {
        const ui::TreeNode node = w.TreeAdd(kTree, ui::kTreeRoot, group.name);
        for (const auto& series : group.series) w.TreeAdd(kTree, node, series);
    }
}

void CSingleOperDlg::OnTreeSelChanged(int id) {
    if (id != kTree) return;
    auto& w = window();
    // Cleared before any early return, so products of the previously selected node never stay
    // beside a new selection, even when the file can not be read.
    w.ListDeleteAll(kList);
    const ui::TreeNode node = w.TreeSelected(kTree);
    if (node == ui::kTreeRoot) return;
    const std::string text = formats::PadField(w.TreeText(kTree, node), formats::kSeriesWidth);
    auto products = formats::ProductsOfNode(McuPath(), text);
    if (!products) {
        ShowMcuError(host_, products.error());
        return;
    }
    // A group node has no products of its own: the list stays empty and disabled until a series is
    // selected.
    if (products->isGroup) {
        w.Enable(kList, false);
        return;
    }
    w.Enable(kList, true);
    int row = 0;
    for (const auto& product : products->products) {
        w.ListInsert(kList, row, product.name);
        w.ListSetText(kList, row, 1, product.memorySizeText);
        ++row;
    }
}

// The lookup has three outcomes: an error is shown, a product is taken, and a name without a
// product changes nothing. The display is refreshed after each of them.
void CSingleOperDlg::OnListItemChanged(int id, int row) {
    if (id != kList || row < 0) return;
    const std::string name = window().ListText(kList, row, 0);
    auto found = state_.FindProduct(name);
    if (!found) {
        ShowMcuError(host_, found.error());
    } else if (*found) {
        const formats::ProductLine& product = **found;
        if (state_.OfflineMode) {
            // Only in memory: the programmer gets it with the double-click or a load.
            if (auto applied = ApplyProduct(state_.link.ProgrammerInfo, product); !applied) {
                ShowMcuError(host_, applied.error());
            }
        } else {
            // Stored without the padding blanks. RefreshProductInfo below reads the name back from
            // the file, so the display follows what was really stored.
            StoreSetting(host_, state_.PathOf(kSettingsFile), kProgrammerSection, kProductNumber,
                         TrimRight(product.productName()));
        }
    }
    RefreshProductInfo();
}

void CSingleOperDlg::OnListDoubleClick(int id, int row) {
    if (id != kList || !state_.OfflineMode || row < 0) return;
    // Send only the product the operator double-clicked: a line that could not be
    // taken (a fault in the file) leaves the record's previous product in place.
    const std::string name =
        formats::PadField(window().ListText(kList, row, 0), formats::kProductNameWidth);
    // The list text is padded to the field width first, because the record's name carries its
    // blanks and an unpadded name would not compare equal.
    if (RecordProductName(state_.link.ProgrammerInfo) != name) return;
    if (SendSettings(false)) MessageBox(base::InfoBox("New product is set to the programmer."));
}

// Returns true for the product list even when the double-click handler did nothing, as in on-line
// mode.
bool CSingleOperDlg::OnListEnter(int id, int row) {
    if (id != kList) return false;
    OnListDoubleClick(id, row);
    return true;
}

void CSingleOperDlg::OnCommand(int id) {
    switch (id) {
        case kSetId:
            SetId();
            break;
        case kSetPower:
            SetPower();
            break;
        case kLoadFile: {
            OfflineLoadContext load{host_,
                                    link_,
                                    state_,
                                    [this](bool withData) { return SendSettings(withData); },
                                    window().Text(kProduct),
                                    logHeaderWritten,
                                    paddedFileName,
                                    {}};
            LoadFile(load);
            break;
        }
        case kErase:
            EraseTarget(host_, link_, state_);
            break;
        case kProgram: {
            OnlineProgramContext program{
                host_, link_, state_, window().Text(kProduct), logHeaderWritten, {}};
            ProgramTarget(program);
            break;
        }
        case kRead:
            RunRead(host_, link_, state_);
            break;
        default:
            break;
    }
}

// Each mode has its own source: the record off-line, and on-line the SelectedProduct that
// RefreshProductInfo last took from the settings file.
bool CSingleOperDlg::ProductSelected() {
    const bool selected = state_.OfflineMode ? RecordHasProduct(state_.link.ProgrammerInfo)
                                             : !IsNotSelect(state_.link.SelectedProduct);
    if (!selected) MessageBox(base::WarningBox("No product is selected."));
    return selected;
}

void CSingleOperDlg::SetId() {
    if (!ProductSelected()) return;
    CIDCodeSetDlg dlg(host_, state_);
    const int result = dlg.DoModal();
    // The order of the conditions matters: SendSettings talks to the programmer, so it is reached
    // only off-line and after OK.
    if (state_.OfflineMode && result == ui::kIdOk && SendSettings(false)) {
        MessageBox(base::InfoBox("New ID is set to the programmer."));
    }
}

void CSingleOperDlg::SetPower() {
    if (!ProductSelected()) return;
    CPowerSetDlg dlg(host_, state_);
    const int result = dlg.DoModal();
    // On-line the display is read again whatever the dialog returned. Off-line, SendSettings
    // refreshes it after a successful send, so Cancel or a failed send leaves the display alone.
    if (!state_.OfflineMode) {
        RefreshProductInfo();
    } else if (result == ui::kIdOk && SendSettings(false)) {
        MessageBox(base::InfoBox("New power setting is set to the programmer."));
    }
}

// Off-line it only updates the two boxes and returns, leaving the on-line fields of the link
// untouched.
void CSingleOperDlg::RefreshProductInfo() {
    auto& w = window();
    auto& link = state_.link;
    if (state_.OfflineMode) {
        w.SetText(kProduct, heldProduct_.empty() ? kNotSelect : heldProduct_);
        w.SetText(kPower, PowerText(link.ProgrammerInfo.bytes[plink::InfoRecord::kPowerCode]));
        return;
    }
    const OnlineSettings settings = ReadOnlineSettings(state_);
    w.SetText(kProduct, settings.product);
    link.SelectedProduct = formats::PadField(settings.product, formats::kProductNameWidth);
    // When the file has no such product, or can not be read, the type code and memory map keep
    // their earlier values, while power and ID are still taken from the settings.
    auto found = state_.FindProduct(link.SelectedProduct);
    if (!found) {
        ShowMcuError(host_, found.error());
    } else if (*found) {
        const formats::ProductLine& product = **found;
        link.ProductTypeCode = product.typeCode();
        // The current userRomStart is an input of the calculation and is replaced by its result
        // below, so the map must be computed before the fields are assigned.
        const formats::MemoryMap map = formats::ComputeMemoryMap(product, state_.userRomStart);
        state_.dataFlashStart = map.dataFlashStart;
        state_.dataFlashEnd = map.dataFlashEnd;
        state_.userRomStart = map.userRomStart;
        state_.userRomEnd = map.userRomEnd;
    }
    link.PowerSetting = PowerCodeFromIni(settings.power);
    w.SetText(kPower, PowerText(link.PowerSetting));
    link.IdCode = IdFromIniText(settings.idText);
}

bool CSingleOperDlg::SendSettings(bool withData) {
    if (!plink::SendSettingsBlock(link_, state_.CurrentProgrammer,
                                  withData ? plink::kCmdStoreData : plink::kCmdStore)) {
        return false;
    }
    // Reached only after the programmer took the block, and before the refresh that displays it. A
    // failed send therefore keeps the previous product in the box.
    heldProduct_ = RecordProductName(state_.link.ProgrammerInfo);
    RefreshProductInfo();
    return true;
}

// The dialog ends with this call, but its choices outlive it in the caller's state, which it holds
// by reference.
void RunSingleOperDlg(ui::Host& host, plink::Bridge& bridge, ConsoleState& state) {
    CSingleOperDlg dlg(host, bridge, state);
    dlg.DoModal();
}

}  // namespace operations
