/*
 * Lets the user pick the range of target flash to read, then runs the read. The dialog fills two
 * address fields and a block list from the shared console state. On OK, ticked blocks decide the
 * range, and typed addresses count only when no block is ticked. The dialog closes only when a
 * range was found, which is then in readStart and readEnd. RunRead connects first, opens the read
 * dialog only after that OK, and resets the programmer on every path, a failed connection
 * included.
 */
#include "operations/addr_dlg.h"

#include <cstdio>

#include "base/hex_text.h"
#include "formats/mcu_file.h"
#include "operations/read_dlg.h"
#include "operations/read_run.h"

namespace operations {

namespace {
constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kGreen{0, 255, 0};

// "%4X" or "%5X": right-aligned, blank padded, the last digits of a longer number.
std::string AddressText(uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%*X", width, value);
    const std::string shown = text;
    // The width in "%*X" pads but never cuts, so the cut is made here: at width 4, 0x800 gives "
    // 800" and 0x12345 gives "2345".
    return shown.substr(shown.size() - static_cast<size_t>(width));
}
}  // namespace

CAddrDlg::CAddrDlg(ui::Host& host, ConsoleState& state) : Dialog(host, "addr_dlg"), state_(state) {}

int CAddrDlg::AddressWidth() const {
    return state_.link.ProductTypeCode == '1' ? 4 : 5;
}

void CAddrDlg::OnInitDialog() {
    auto& w = window();
    w.ListSetColours(kBlocks, kBlack, kBlack, kGreen);
    w.ListSetColumns(
        kBlocks, {{"", ui::Align::Left, 80}, {"", ui::Align::Left, 80}, {"", ui::Align::Left, 40}});
    const int width = AddressWidth();
    // An end above FFFF does not fit four digits; zeroing it makes the placeholders below replace
    // both addresses.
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
    auto product = state_.FindProduct(
        formats::PadField(state_.link.SelectedProduct, formats::kProductNameWidth));
    if (!product || !*product) return;
    auto items = formats::ReadBlockItems(**product);
    if (!items) return;
    // Rows are inserted in the order of blocks_, so row n stands for blocks_[n]. RangeFromBlocks
    // passes ticks by row number next to blocks_ and depends on this match.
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
    formats::BlockItem shown;
    shown.displayName = window().ListText(kBlocks, row, 0);
    return IsDataFlashBlock(shown);
}

void CAddrDlg::CheckKind(bool dataFlash, bool checked) {
    auto& w = window();
    for (int row = 0; row < w.ListCount(kBlocks); ++row) {
        // Ticking one kind clears the other, so no mix is left behind. Unticking clears only its
        // own kind and leaves the other rows as they are.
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
    std::vector<bool> chosen;
    bool anyChecked = false;
    for (int row = 0; row < w.ListCount(kBlocks); ++row) {
        chosen.push_back(w.ListCheck(kBlocks, row));
        anyChecked = anyChecked || chosen.back();
    }
    if (anyChecked ? RangeFromBlocks(chosen) : RangeFromTypedAddresses()) EndDialog(ui::kIdOk);
}

bool CAddrDlg::RangeFromBlocks(const std::vector<bool>& chosen) {
    const RangeChoice choice = RangeOfBlocks(blocks_, chosen);
    // The message and the range are tested separately: only a missing range keeps the dialog open
    // and the stored addresses unchanged.
    if (choice.refusal) MessageBox(*choice.refusal);
    if (!choice.range) return false;
    state_.readStart = choice.range->start;
    state_.readEnd = choice.range->end;
    return true;
}

bool CAddrDlg::RangeFromTypedAddresses() {
    auto& w = window();
    const std::string startText = w.Text(kStart);
    const std::string endText = w.Text(kEnd);
    const RangeChoice choice = RangeOfAddresses(startText, endText, state_);
    if (choice.exchanged) {
        // Any answer but Yes leaves the fields and the stored range as they were.
        if (MessageBox(ExchangeQuestion()) != base::Answer::Yes) return false;
        // The swap happens before the refusal test, so the fields stay exchanged even if the range
        // is then refused. The stored range comes from choice and is not read back from the
        // fields.
        w.SetText(kStart, endText);
        w.SetText(kEnd, startText);
    }
    if (choice.refusal) MessageBox(*choice.refusal);
    if (!choice.range) return false;
    state_.readStart = choice.range->start;
    state_.readEnd = choice.range->end;
    return true;
}

void RunRead(ui::Host& host, plink::Link& link, ConsoleState& state) {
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
