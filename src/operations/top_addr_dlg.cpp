/*
 * Asks for an address from readStart to readEnd, both included, and stores it in topAddress; a
 * refused entry keeps the dialog open.
 */
#include "operations/top_addr_dlg.h"

#include <cstdio>

#include "base/hex_text.h"

namespace operations {

CTopAddrDlg::CTopAddrDlg(ui::Host& host, ConsoleState& state)
    : Dialog(host, "top_addr_dlg"), state_(state) {}

void CTopAddrDlg::OnInitDialog() {
    // A topAddress of 0 counts as not chosen yet.
    const uint32_t value = state_.topAddress ? state_.topAddress : state_.readStart;
    const size_t width = state_.link.ProductTypeCode == '1' ? 4 : 5;
    char text[16];
    std::snprintf(text, sizeof text, "%05X", value);
    const std::string digits = text;
    // Keeps the last digits: 0x1F00 prints as "01F00" and becomes "1F00" at width 4.
    shownText = digits.substr(digits.size() - width);
    auto& w = window();
    w.SetLimitText(kAddress, static_cast<int>(width));
    w.SetText(kAddress, shownText);
    w.SetFocus(kAddress);
}

void CTopAddrDlg::OnOK() {
    auto& w = window();
    const std::string text = w.Text(kAddress);
    if (text.empty()) {
        MessageBox(base::ErrorBox("You have not inputed a new address yet!"));
        return;
    }
    const uint64_t value = base::ParseHexText(text);
    // All ones in the low 32 bits marks unreadable text; five digits reach only 0xFFFFF, so no
    // typed address collides with it.
    if ((value & 0xFFFFFFFFu) == 0xFFFFFFFFu) {
        MessageBox(base::ErrorBox("Input format error!"));
        return;
    }
    if (value < state_.readStart || value > state_.readEnd) {
        MessageBox(base::ErrorBox("Input address is out of read data!"));
        w.SetText(kAddress, shownText);
        return;
    }
    state_.topAddress = static_cast<uint32_t>(value);
    EndDialog(ui::kIdOk);
}

}  // namespace operations
