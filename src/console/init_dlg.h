#pragma once
// The Initiation dialog of the first start: whether to keep a history log, and
// whether its entries record the ID code.
#include <string>

#include "ui/dialog.h"

namespace console {

class CInitDlg : public ui::Dialog {
public:
    static constexpr int kAutoSaveLogBox = 1050;
    static constexpr int kAutoSaveIdBox = 1051;

    CInitDlg(ui::Host& host, std::string settingsPath)
        : Dialog(host, "init_dlg"), settingsPath_(std::move(settingsPath)) {}

    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnOK() override;

private:
    std::string settingsPath_;
};

// The About dialog: no behaviour of its own.
class CAboutDlg : public ui::Dialog {
public:
    explicit CAboutDlg(ui::Host& host) : Dialog(host, "about_dlg") {}
};

}  // namespace console
