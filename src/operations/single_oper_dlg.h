#pragma once
// The Single Operation dialog: one programmer, opened from the main window in
// off-line mode (prepare what the programmer keeps: product, ID code, power,
// program file) or on-line mode (work on the target with the console's own
// settings). Product choice from "MCUType.mcu", the product and power display,
// and sending the settings part to the programmer.
#include <string>

#include "link/link_control.h"
#include "operations/console_state.h"
#include "ui/dialog.h"

namespace operations {

class CSingleOperDlg : public ui::Dialog {
public:
    // Controls.
    static constexpr int kTree = 1003;
    static constexpr int kList = 1005;
    static constexpr int kProduct = 1048;
    static constexpr int kPower = 1049;
    static constexpr int kSetId = 1007;
    static constexpr int kSetPower = 1008;
    static constexpr int kLoadFile = 1023;
    static constexpr int kErase = 1009;
    static constexpr int kProgram = 1010;
    static constexpr int kRead = 1011;
    static constexpr int kReminder = 1033;

    CSingleOperDlg(ui::Host& host, plink::Bridge& bridge, ConsoleState& state);

    // "Single Operation", then the programmer's line and USB serial number and the mode.
    static std::string Caption(const ConsoleState& state);

    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnTreeSelChanged(int id) override;
    void OnListItemChanged(int id, int row) override;
    void OnListDoubleClick(int id, int row) override;
    // Enter on a product chooses it, as a double-click does.
    bool OnListEnter(int id, int row) override;

    // The product and power display, and in on-line mode the console's settings
    // (SelectedProduct, ProductTypeCode, memory map, PowerSetting, IdCode) from the INI file.
    void RefreshProductInfo();
    // Sends the settings part of ProgrammerInfo with 'D' (data follow) or 'B'; shows
    // every failure; true when the programmer took it.
    bool SendSettings(bool withData);

    // Members as the window keeps them.
    bool logHeaderWritten = false;
    std::string paddedFileName;  // the chosen file's title, blank padded to 16

    ConsoleState& state() { return state_; }
    plink::Link& link() { return link_; }

private:
    std::string McuPath() const;
    void FillTree();
    void SetId();
    void SetPower();
    // The warning when no product is selected in the dialog's mode; true if one is.
    bool ProductSelected();

    ConsoleState& state_;
    plink::Link link_;
    // Off-line: the product the programmer holds (as read, then as last sent).
    // A product selected in the list is only in memory until it is sent, so the
    // Product box keeps showing this one until then.
    std::string heldProduct_;
};

// Runs the dialog modally: what the main window's Off-line Set and On-line Test open.
void RunSingleOperDlg(ui::Host& host, plink::Bridge& bridge, ConsoleState& state);

}  // namespace operations
