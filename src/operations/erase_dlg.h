#pragma once
// The Erase dialog: the flash blocks of the on-line product with a check box
// each; OK erases the checked ones one after the other (`EraseRun` on timer
// 131), each row checked again as its block's status 0 arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link_control.h"
#include "operations/console_state.h"
#include "operations/erase_run.h"
#include "ui/dialog.h"

namespace operations {

class CEraseDlg : public ui::Dialog {
public:
    // Controls.
    static constexpr int kList = 1034;
    static constexpr int kSelectAll = 1035;
    static constexpr int kSelectText = 1036;

    static constexpr int TIMER_ERASE = 131;
    static constexpr int kEraseTickMs = 100;
    // `eraseCountdown` when the next erase command is due, and the ticks a block
    // has to answer.
    static constexpr int kSendNext = EraseRun::kSendNext;
    static constexpr int kAnswerTicks = EraseRun::kAnswerTicks;

    static constexpr const char* kSelectAllText = "Select all blocks";
    static constexpr const char* kClearAllText = "Clear all selected blocks";

    // How the last run ended.
    enum class RunEnd { None, Completed, ProgrammerError, Refused, TimeOut, ConnectFailed };

    CEraseDlg(ui::Host& host, plink::Link& link, ConsoleState& console);

    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnTimer(int timerId) override;

    // Members as the window keeps them.
    std::string blockSelection;  // "E" erase, "N" leave, one per row
    int eraseIndex = 0;
    int eraseCountdown = 0;

    bool Running() const { return running_; }
    RunEnd runEnd() const { return runEnd_; }
    // Rows of the last run whose erase command could not be sent.
    const std::vector<int>& skippedRows() const { return skipped_; }
    // The start page of each row's block.
    const std::vector<uint16_t>& rowPages() const { return pages_; }
    // A run that has not ended (the window was closed during it) is recorded as
    // stopped. True unless a record of this window could not be written.
    bool CloseRecord();

private:
    int RowCount();
    void Complete();
    // The run stopped at a block: the operator may choose again.
    void StopRun();
    void EndRecord();

    plink::Link& link_;
    ConsoleState& console_;
    std::vector<uint16_t> pages_;
    std::vector<int> skipped_;
    bool running_ = false;
    RunEnd runEnd_ = RunEnd::None;
    std::optional<EraseRun> run_;
    bool journalFailed_ = false;
};

// "&Erase" of the Single Operation dialog: connect, the Erase dialog, and the
// reset that ends every erase. False when the connect failed.
// `journalFailed`, when given, tells whether a record of the erase was lost.
bool EraseTarget(ui::Host& host, plink::Link& link, ConsoleState& console,
                 bool* journalFailed = nullptr);

}  // namespace operations
