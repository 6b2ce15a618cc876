#pragma once
// The Top Address dialog of the Read dialog: an address of the read range whose
// hex view line is to be shown first. On OK topAddress holds it.
#include <string>

#include "operations/console_state.h"
#include "ui/dialog.h"

namespace operations {

class CTopAddrDlg : public ui::Dialog {
public:
    static constexpr int kAddress = 1042;

    CTopAddrDlg(ui::Host& host, ConsoleState& state);

    void OnInitDialog() override;
    void OnOK() override;

    std::string shownText;  // the text shown when the dialog opened

private:
    ConsoleState& state_;
};

}  // namespace operations
