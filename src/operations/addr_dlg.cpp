#include "operations/addr_dlg.h"

#include <cstdio>

#include "base/hex_text.h"
#include "formats/mcu_file.h"
#include "operations/read_dlg.h"

namespace operations {

namespace {
constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kGreen{0, 255, 0};
constexpr uint64_t kNotHex = ~uint64_t{0};

// "%4X" or "%5X": right-aligned, blank padded, the last digits of a longer number.
std::string AddressText(uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%*X", width, value);
    const std::string shown = text;
    return shown.substr(shown.size() - static_cast<size_t>(width));
}

bool Blank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}
}  // namespace

CAddrDlg::CAddrDlg(ui::Host& host, console::ConsoleState& state)
    : Dialog(host, "addr_dlg"), state_(state) {}

int CAddrDlg::AddressWidth() const {
    return state_.link.ProductTypeCode == '1' ? 4 : 5;
}

void CAddrDlg::OnInitDialog() {
    auto& w = window();
    w.ListSetColours(kBlocks, kBlack, kBlack, kGreen);
    w.ListSetColumns(
        kBlocks, {{"", ui::Align::Left, 80}, {"", ui::Align::Left, 80}, {"", ui::Align::Left, 40}});
    const int width = AddressWidth();
    if (width == 4 && state_.readEnd > 0xFFFF) state_.readEnd = 0;
    // "START" must be seen whole also where addresses have 4 digits; a fifth
    // typed digit there gives an address above the 16-bit map, which OK refuses.
    const bool placeholders = state_.readStart == 0 || state_.readEnd == 0;
    w.SetLimitText(kStart, placeholders ? 5 : width);
    w.SetLimitText(kEnd, width);
    if (placeholders) {
        w.SetText(kStart, "START");
        w.SetText(kEnd, "END");
    } else {
        w.SetText(kStart, AddressText(state_.readStart, width));
        w.SetText(kEnd, AddressText(state_.readEnd, width));
    }
    w.SetFocus(kStart);
    FillBlocks();
}

void CAddrDlg::FillBlocks() {
    auto& w = window();
    w.ListDeleteAll(kBlocks);
    blocks_.clear();
    // No message: a missing file or product only leaves the list empty.
    auto product = formats::FindProduct(
        state_.SharePathOf(formats::kMcuFileName),
        formats::PadField(state_.link.SelectedProduct, formats::kProductNameWidth));
    if (!product || !*product) return;
    auto items = formats::ReadBlockItems(**product);
    if (!items) return;
    blocks_ = std::move(*items);
    int row = 0;
    for (const auto& block : blocks_) {
        w.ListInsert(kBlocks, row, block.displayName);
        w.ListSetText(kBlocks, row, 1, "0x" + block.startText);
        w.ListSetText(kBlocks, row, 2, block.sizeText);
        ++row;
    }
}

bool CAddrDlg::IsDataFlashRow(int row) {
    // A display name that ends in "A" and up is a data flash block, a digit a user ROM block.
    const std::string name = window().ListText(kBlocks, row, 0);
    return !name.empty() && name.back() >= 'A';
}

void CAddrDlg::CheckKind(bool dataFlash, bool checked) {
    auto& w = window();
    for (int row = 0; row < w.ListCount(kBlocks); ++row) {
        if (IsDataFlashRow(row) == dataFlash) {
            w.ListSetCheck(kBlocks, row, checked);
        } else if (checked) {
            w.ListSetCheck(kBlocks, row, false);
        }
    }
}

void CAddrDlg::OnCommand(int id) {
    auto& w = window();
    if (id == kAllUser) {
        const bool ticked = w.IsChecked(kAllUser);
        if (ticked) w.SetCheck(kAllData, false);
        CheckKind(false, ticked);
    } else if (id == kAllData) {
        const bool ticked = w.IsChecked(kAllData);
        if (ticked) w.SetCheck(kAllUser, false);
        CheckKind(true, ticked);
    }
}

void CAddrDlg::OnOK() {
    auto& w = window();
    bool dataSeen = false, userSeen = false, anyChecked = false;
    for (int row = 0; row < w.ListCount(kBlocks); ++row) {
        if (!w.ListCheck(kBlocks, row)) continue;
        anyChecked = true;
        (IsDataFlashRow(row) ? dataSeen : userSeen) = true;
        if (dataSeen && userSeen) {
            MessageBox(base::WarningBox(
                "Can not read data flash area and user flash area at the same time."));
            return;
        }
    }
    if (anyChecked ? RangeFromBlocks() : RangeFromTypedAddresses()) EndDialog(ui::kIdOk);
}

bool CAddrDlg::RangeFromBlocks() {
    auto& w = window();
    int first = -1, last = -1;
    for (int row = 0; row < w.ListCount(kBlocks); ++row) {
        if (!w.ListCheck(kBlocks, row)) continue;
        if (first < 0) first = row;
        last = row;
    }
    const auto start =
        static_cast<uint32_t>(base::ParseHexText(w.ListText(kBlocks, first, 1).substr(2)));
    const auto lastStart =
        static_cast<uint32_t>(base::ParseHexText(w.ListText(kBlocks, last, 1).substr(2)));
    const uint32_t lastSize = formats::KilobytesToBytes(w.ListText(kBlocks, last, 2));
    // A size text without a number gives no block end: such a range is refused
    // rather than read as ending before it starts.
    if (lastSize == 0 || lastStart + lastSize - 1 < start) {
        MessageBox(base::ErrorBox("Input address is out of memory map!"));
        return false;
    }
    state_.readStart = start;
    state_.readEnd = lastStart + lastSize - 1;
    return true;
}

bool CAddrDlg::RangeFromTypedAddresses() {
    auto& w = window();
    std::string startText = w.Text(kStart);
    std::string endText = w.Text(kEnd);
    uint64_t s = base::ParseHexText(startText);
    uint64_t e = base::ParseHexText(endText);
    if (s == kNotHex || e == kNotHex) {
        MessageBox(base::ErrorBox("No block selected and input wrong address!"));
        return false;
    }
    // Blanks alone read as 0: they count as no address at all.
    if (Blank(startText)) {
        MessageBox(base::ErrorBox("You have not inputed start address yet!"));
        return false;
    }
    if (Blank(endText)) {
        MessageBox(base::ErrorBox("You have not inputed end address yet!"));
        return false;
    }
    if (s > e) {
        const base::Answer answer = MessageBox(
            {"WARNING", "End address < Start address.\nExchange start address and end address?",
             base::Icon::Question, base::Buttons::YesNo});
        if (answer != base::Answer::Yes) return false;
        w.SetText(kStart, endText);
        w.SetText(kEnd, startText);
        std::swap(s, e);
    }
    const bool inDataFlash = s >= state_.dataFlashStart && e < state_.dataFlashEnd;
    const bool inUserRom = s >= state_.userRomStart && e < state_.userRomEnd;
    if (!inDataFlash && !inUserRom) {
        MessageBox(base::ErrorBox("Input address is out of memory map!"));
        return false;
    }
    state_.readStart = static_cast<uint32_t>(s);
    state_.readEnd = static_cast<uint32_t>(e);
    return true;
}

void RunRead(ui::Host& host, plink::Link& link, console::ConsoleState& state) {
    if (plink::ConnectTarget(link, state.CurrentProgrammer)) {
        CAddrDlg addr(host, state);
        if (addr.DoModal() == ui::kIdOk) {
            CReadDlg read(host, link, state);
            read.DoModal();
        }
    }
    // Shows its own failure; the operation ends here either way.
    (void)plink::ResetProgrammer(link, state.CurrentProgrammer, true);
}

}  // namespace operations
