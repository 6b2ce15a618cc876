#pragma once
// The gang Erase-Program-Verify of the main window: the Start / Cancel / Back
// button, the run tick on TIMER_EPV, the results and the history-log entry. The
// console runs it on screen, `kvz epv` through a headless host: the same steps.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "ui/window.h"

namespace console {

class CMainDlg;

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

    explicit GangRun(CMainDlg& dlg) : dlg_(dlg) {}

    void OnButton();  // by the run's phase: Start, Cancel, Back
    void OnTick();    // TIMER_EPV

    // The date of the history-log entry.
    std::function<std::tm()> localTime;

    // Set by Back when the history-log entry was due and could not be written
    // (the operator has been told); cleared by Start.
    bool logFailed = false;

private:
    void Start();
    void Tick();
    void ShowResults();  // Cancel, or the end of the run
    void Back();
    void WriteLogEntry();
    void ReportLogFailure(const std::string& path, const std::string& why);
    void ClearColumns(int from);

    CMainDlg& dlg_;
};

}  // namespace console
