#pragma once
// The gang Erase-Program-Verify of the main window: the Start / Cancel / Back
// button, `EpvRun` ticked on TIMER_EPV, the results and the history-log entry.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "ui/window.h"

namespace console {

class CMainDlg;
class EpvRun;

// What a line shows for its result (columns 1 and 2) and what the log says.
struct EpvResultTexts {
    const char* status;
    const char* information;
};
EpvResultTexts ResultTexts(uint8_t result);
// The colour of a result line: green for success, red for every failure, a
// cancel included, so that pass and fail differ at a glance.
ui::Rgb ResultColour(uint8_t result);
const char* ResultLogText(uint8_t result);

class GangRun {
public:
    static constexpr int kIntervalMs = 100;
    // The status line while Back rebuilds the list.
    static constexpr const char* kSearchingText = "Searching for programmers...";

    explicit GangRun(CMainDlg& dlg);
    ~GangRun();

    void OnButton();  // by the run's phase: Start, Cancel, Back
    void OnTick();    // TIMER_EPV
    // Esc or the close box. During the run they act as Cancel: the results are
    // shown and the window stays (false). With the results shown the log entry
    // is written as Back writes it, and the window may close (true).
    bool OnClose();

    // The date of the history-log entry.
    std::function<std::tm()> localTime;

    // Set by Back when the history-log entry was due and could not be written
    // (the operator has been told); cleared by Start.
    bool logFailed = false;
    // Set when a line's journal record could not be written (the operator has
    // been told once, with the results); cleared by Start.
    bool journalFailed = false;

private:
    void Start();
    void Tick();
    void ShowEnded(int row);  // a programmer that finished or failed during the run
    void ShowResults();       // Cancel, or the end of the run
    void ShowSummary();       // how many passed and failed, and which failed
    void Back();
    void KeepRecord();  // the log entry, when "Auto save log" wants it
    void ReportLogFailure(const std::string& path, const std::string& why);
    void ClearColumns(int from);

    CMainDlg& dlg_;
    // The run's steps and journal records (`EpvRun`), from Start on.
    std::unique_ptr<EpvRun> run_;
};

}  // namespace console
