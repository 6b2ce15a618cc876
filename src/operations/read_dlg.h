#pragma once
// The Read dialog: reads the range readStart..readEnd from the target one page
// per tick of timer 131 (`ReadRun`), each page's CRC checked, and shows it as hex view
// lines of 16 bytes; pause and go, a jump to an address (Top Address), and Save
// as a Motorola S-record file built from the hex view lines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link_control.h"
#include "link/page_read.h"
#include "operations/console_state.h"
#include "operations/read_run.h"
#include "ui/dialog.h"

namespace operations {

class CReadDlg : public ui::Dialog {
public:
    static constexpr int kStatus = 1044;
    static constexpr int kProgress = 1043;
    static constexpr int kPauseGo = 1045;
    static constexpr int kSave = 1046;
    static constexpr int kAddress = 1041;
    static constexpr int kHexView = 1040;

    static constexpr int TIMER_READ = 131;
    static constexpr int kFirstTickMs = 100;
    static constexpr int kPageTickMs = 10;

    enum class ReadState { Reading, Paused, Stopped, Complete };

    CReadDlg(ui::Host& host, plink::Link& link, ConsoleState& state);

    void OnInitDialog() override;
    void OnTimer(int timerId) override;
    void OnCommand(int id) override;
    void OnCancel() override;

    // Save, from the button or the closing question: file dialog, overwrite
    // question, the records. True when the file was written; otherwise
    // saveFault holds why it was not ("" when the operator gave up).
    bool Save();

    // The hex view lines in address order, as Save writes them.
    std::vector<std::string> HexViewLines();

    // Members as the window keeps them.
    uint32_t readAddress = 0;  // next page to read
    bool dataSaved = false;
    std::string saveFault;  // why the last Save wrote nothing: what the path is, or the reason
    uint16_t pages = 0;     // pages of the range
    uint16_t position = 0;  // pages read
    ReadState readState = ReadState::Reading;
    plink::PageReadResult lastResult = plink::PageReadResult::Read;  // of the last page read

private:
    void ReadOnePage();
    // Status after a save: a read not complete names the last address saved.
    std::string SavedStatus();
    void ShowTopAddress();

    plink::Link& link_;
    ConsoleState& state_;
    std::optional<ReadRun> run_;
};

}  // namespace operations
