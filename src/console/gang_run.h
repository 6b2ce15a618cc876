#pragma once
// The gang Erase-Program-Verify of the main window: the Start / Cancel / Back
// button, the run tick on TIMER_EPV, the results and the history-log entry. The
// console runs it on screen, `kvz epv` through a headless host: the same steps.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace console {

class CMainDlg;

// What a line shows for its result (columns 1 and 2) and what the log says.
struct EpvResultTexts {
    const char* status;
    const char* information;
};
EpvResultTexts ResultTexts(uint8_t result);
const char* ResultLogText(uint8_t result);

class GangRun {
public:
    static constexpr int kIntervalMs = 100;

    explicit GangRun(CMainDlg& dlg) : dlg_(dlg) {}

    void OnButton();  // by EpvPhase: Start, Cancel, Back
    void OnTick();    // TIMER_EPV

    // The date of the history-log entry.
    std::function<std::tm()> localTime;

private:
    void Start();
    void Tick();
    void ShowResults();  // Cancel, or the end of the run
    void Back();
    void WriteLogEntry();
    void ClearColumns(int from);

    CMainDlg& dlg_;
};

}  // namespace console
