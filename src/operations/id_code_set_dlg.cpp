/*
 * Lets the operator edit an ID code as hexadecimal digits or as a string, and stores it once it is
 * accepted. The dialog opens with the code from the programmer's record or from the settings,
 * depending on OfflineMode, and the check box swaps the field between the two input forms. Both
 * ways of confirming end in Accept, which either leaves the dialog open or writes the code where
 * the mode keeps it and closes.
 */
#include "operations/id_code_set_dlg.h"

#include "base/ini_file.h"
#include "operations/settings.h"

namespace operations {

namespace {
// Seven bytes take two hexadecimal digits each, so 14, or one character each as a string, so 7.
constexpr int kHexLimit = 14;
constexpr int kStringLimit = 7;
}  // namespace

CIDCodeSetDlg::CIDCodeSetDlg(ui::Host& host, ConsoleState& state)
    : Dialog(host, "id_code_set_dlg"), state_(state) {}

void CIDCodeSetDlg::OnInitDialog() {
    if (state_.OfflineMode) {
        idText = IdText(RecordId(state_.link.ProgrammerInfo));
    } else {
        idText = ReadOnlineSettings(state_).idText;
    }
    auto& w = window();
    w.SetLimitText(kEdit, kHexLimit);
    w.SetText(kEdit, idText);
    w.SetFocus(kEdit);
}

void CIDCodeSetDlg::OnCommand(int id) {
    auto& w = window();
    if (id == kInputString) {
        if (w.IsChecked(kInputString)) {
            w.SetLimitText(kEdit, kStringLimit);
            w.SetText(kEdit, DefaultIdString(state_));
        } else {
            w.SetLimitText(kEdit, kHexLimit);
            // Going back to hexadecimal restores idText, not the digits typed before the box was
            // ticked.
            w.SetText(kEdit, idText);
        }
        w.SetFocus(kEdit);
    } else if (id == kOk) {
        Accept();
    }
}

// Enter presses "&OK" (the layout's default button); a host that sends OK
// instead gets the same check, so no input is ever taken unchecked.
void CIDCodeSetDlg::OnOK() {
    Accept();
}

void CIDCodeSetDlg::Accept() {
    auto& w = window();
    const IdInput input = ParseIdInput(w.Text(kEdit), w.IsChecked(kInputString));
    // Each return leaves the dialog open with nothing stored; only Complete, or Short confirmed
    // with Yes, gets past the switch.
    switch (input.verdict) {
        case IdVerdict::Empty:
            MessageBox(base::WarningBox("You haven't input ID yet!"));
            return;
        case IdVerdict::NotHex:
            w.SetText(kEdit, "");
            w.SetFocus(kEdit);
            MessageBox(base::ErrorBox("Please input with HEX format!"));
            return;
        case IdVerdict::OddDigits:
            MessageBox(base::ErrorBox("Please input with completed byte!"));
            w.SetFocus(kEdit);
            return;
        case IdVerdict::TooLong:
            MessageBox(base::WarningBox(kIdTooLong));
            w.SetFocus(kEdit);
            return;
        case IdVerdict::Short:
            if (MessageBox({"WARNING", kShortIdQuestion, base::Icon::Warning,
                            base::Buttons::YesNo}) != base::Answer::Yes) {
                w.SetFocus(kEdit);
                return;
            }
            break;
        case IdVerdict::Complete:
            break;
    }
    if (state_.OfflineMode) {
        // The programmer's ID code is its own: the console's INI setting stays as it is.
        SetRecordId(state_.link.ProgrammerInfo, input.bytes);
    } else {
        state_.link.IdCode = input.bytes;
        // Updated before the store below, which writes idText to the INI file.
        idText = input.text;
        StoreSetting(host_, state_.PathOf(kSettingsFile), kProgrammerSection, kIdCodeKey, idText);
    }
    EndDialog(ui::kIdOk);
}

}  // namespace operations
