/*
 * Shows two log settings as check boxes and stores them on OK, with the ID box usable only while
 * the log box is checked. That rule is applied on opening, again on a click on the log box, and
 * once more to the values stored.
 */
#include "console/init_dlg.h"

#include "base/ini_file.h"
#include "operations/console_state.h"
#include "operations/settings.h"

namespace console {

void CInitDlg::OnInitDialog() {
    const bool log = base::GetProfileString(settingsPath_, operations::kLogSection,
                                            operations::kAutoSaveLog, "") == "1";
    window().SetCheck(kAutoSaveLogBox, log);
    window().Enable(kAutoSaveIdBox, log);
    window().SetCheck(kAutoSaveIdBox, base::GetProfileString(settingsPath_, operations::kLogSection,
                                                             operations::kAutoSaveId, "") == "1");
}

void CInitDlg::OnCommand(int id) {
    if (id == kAutoSaveLogBox) window().Enable(kAutoSaveIdBox, window().IsChecked(kAutoSaveLogBox));
}

void CInitDlg::OnOK() {
    const bool log = window().IsChecked(kAutoSaveLogBox);
    // A disabled ID box can still carry its check mark, so the log box decides too.
    const bool id = log && window().IsChecked(kAutoSaveIdBox);
    const base::ProfileEntry entries[] = {
        {operations::kLogSection, operations::kAutoSaveLog, log ? "1" : "0"},
        {operations::kLogSection, operations::kAutoSaveId, id ? "1" : "0"}};
    operations::StoreSettings(host_, settingsPath_, entries);
    EndDialog(ui::kIdOk);
}

}  // namespace console
