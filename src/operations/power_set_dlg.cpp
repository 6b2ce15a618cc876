/*
 * Offers the target's supply as three mutually exclusive checks and keeps the choice only when OK
 * is pressed. The mode picks the store at both ends: off-line the code comes from and goes back to
 * the ProgrammerInfo record, on-line it comes from the INI and goes to PowerSetting and the INI.
 */
#include "operations/power_set_dlg.h"

#include "base/ini_file.h"
#include "link/programmer_info.h"
#include "operations/settings.h"

namespace operations {

CPowerSetDlg::CPowerSetDlg(ui::Host& host, ConsoleState& state)
    : Dialog(host, "power_set_dlg"), state_(state) {}

void CPowerSetDlg::OnInitDialog() {
    // Read back the same way the Single Operation dialog shows it, so the two agree.
    const uint8_t code = state_.OfflineMode
                             ? state_.link.ProgrammerInfo.bytes[plink::InfoRecord::kPowerCode]
                             : PowerCodeFromIni(ReadOnlineSettings(state_).power);
    // A code that is neither 3 V nor 5 V checks kNoOutput, so one box is checked from the start.
    CheckOnly(code == kPower3V ? kOutput3V : code == kPower5V ? kOutput5V : kNoOutput);
}

void CPowerSetDlg::OnCommand(int id) {
    if (id == kNoOutput || id == kOutput3V || id == kOutput5V) CheckOnly(id);
}

void CPowerSetDlg::CheckOnly(int id) {
    auto& w = window();
    w.SetCheck(id, true);
    for (int other : {kNoOutput, kOutput3V, kOutput5V}) {
        if (other != id) w.SetCheck(other, false);
    }
}

void CPowerSetDlg::OnOK() {
    auto& w = window();
    // 5 V is the fallback, not a tested case: this relies on CheckOnly having left one box
    // checked.
    const uint8_t code = w.IsChecked(kNoOutput)   ? kPowerNone
                         : w.IsChecked(kOutput3V) ? kPower3V
                                                  : kPower5V;
    if (state_.OfflineMode) {
        state_.link.ProgrammerInfo.bytes[plink::InfoRecord::kPowerCode] = code;
    } else {
        state_.link.PowerSetting = code;
        StoreSetting(host_, state_.PathOf(kSettingsFile), kProgrammerSection, kPowerSet,
                     PowerIniText(code));
    }
    EndDialog(ui::kIdOk);
}

}  // namespace operations
