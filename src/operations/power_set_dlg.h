#pragma once
// The Power Setting dialog: whether the programmer feeds the target with 3.0 V or
// 5.0 V or leaves it on its own supply. In off-line mode it changes the power
// code of ProgrammerInfo (the caller sends it); in on-line mode PowerSetting and
// INI "Power set".
#include "operations/console_state.h"
#include "ui/dialog.h"

namespace operations {

class CPowerSetDlg : public ui::Dialog {
public:
    static constexpr int kNoOutput = 1025;
    static constexpr int kOutput3V = 1026;
    static constexpr int kOutput5V = 1027;

    CPowerSetDlg(ui::Host& host, ConsoleState& state);

    void OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id) override;

private:
    void CheckOnly(int id);

    ConsoleState& state_;
};

}  // namespace operations
