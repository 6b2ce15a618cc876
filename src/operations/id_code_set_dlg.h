#pragma once
// The ID Setting dialog: the target's 7-byte ID code as hexadecimal digits or as
// a string. In off-line mode it changes the ID bytes of ProgrammerInfo (the
// caller sends them); in on-line mode IdCode and INI "ID code".
#include <string>

#include "operations/console_state.h"
#include "ui/dialog.h"

namespace operations {

class CIDCodeSetDlg : public ui::Dialog {
public:
    static constexpr int kEdit = 1021;
    static constexpr int kInputString = 1022;
    static constexpr int kOk = 1024;  // the default button: Enter runs the same check

    CIDCodeSetDlg(ui::Host& host, ConsoleState& state);

    void OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id) override;

    std::string idText;  // the ID code as text, as loaded when the dialog opened

private:
    void Accept();

    ConsoleState& state_;
};

}  // namespace operations
