#pragma once
// The gang E.P.V line by line: who takes part, how far each programmer is and
// how it ended. The run's steps write it, the main window draws its list from
// it, and `kvz epv` reads its results here, never from the window.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/discovery.h"

namespace console {

struct EpvResultTexts;

// The result code of a line that has none: cancelled, or the code was unreadable.
inline constexpr uint8_t kEpvUnfinished = 0xFF;

// A line whose programmer stopped answering during the run: its two result
// texts, and its result in the history log.
inline constexpr const char* kLostStatus = "Programmer stopped answering!";
inline constexpr const char* kLostInformation = "Pulled out?";
// The log's line of a programmer gone by the time the entry is written: its
// reset lines refused, so nothing can be read from it.
inline constexpr const char* kGoneLogText = "Pulled out!!!";

// The run as the Start button knows it: Start, Cancel, Back.
enum class GangRunPhase { Idle, Running, ResultsShown };

enum class GangPhase { NotTakingPart, WaitingForConnect, Erasing, Programming, Done, Failed };

// Why a line takes no part in the run.
enum class GangAbsence {
    None,
    NotChecked,  // the operator left it out
    NoProduct,   // its programmer holds no product to program
    NotStarted,  // it was checked, but E.P.V could not be started on it
};

struct GangLine {
    // As the last scan listed the line.
    int line = 0;         // its line number (the station's numbering)
    std::string sn;       // the SN column: `line` as shown
    std::string product;  // the Target MCU column
    std::string file;     // the File Name column
    // What the programmer's store holds, and where it is: for the journal.
    bool storeHoldsFile = false;  // false: no product, or no file (its size all FF)
    uint32_t storedSize = 0;
    uint16_t storedPages = 0;
    std::string storedStamp;  // the load header's 12 modify-time bytes
    std::string serial, portPath;
    std::string boardId;  // the board on this line's socket, in a job's run; empty: none given

    // The saved check mark: between runs the operator's choice, kept across a
    // rescan; from Start on, whether the line takes part.
    bool takesPart = false;
    GangAbsence absence = GangAbsence::NotChecked;
    GangPhase phase = GangPhase::NotTakingPart;
    GangPhase failedIn = GangPhase::NotTakingPart;  // where a failed line stopped
    int percent = -1;  // the last percentage reported, -1 before the first
    uint8_t result = kEpvUnfinished;
    // The programmer held no file at Start: a failure without a known error
    // code is then the empty store, not a cancel.
    bool noFile = false;
    // Its progress or its error code could not be read: it stopped answering
    // (pulled out, most often). Its texts say so, not a cancel nobody made.
    bool lost = false;

    bool Running() const {
        return phase == GangPhase::WaitingForConnect || phase == GangPhase::Erasing ||
               phase == GangPhase::Programming;
    }
    // Whether the line's programmer holds something to program.
    bool HasProduct() const;

    // Start: the line's part in the run, decided from its check mark.
    void Prepare(bool checked);
    void Started() { phase = GangPhase::WaitingForConnect; }
    void NotStarted();  // E.P.V could not be started on it
    void Erasing() { phase = GangPhase::Erasing; }
    void Programming(int reported);
    void Succeeded();
    void Failed(uint8_t code);
    void Lost();  // it stopped answering

    // What the list shows while the run goes: the Status (a failed line's
    // result status at once) and the percentage.
    std::string StatusText() const;
    std::string PercentText() const;
    // What the list shows once the results are shown: the Status and the
    // Operation result information.
    std::string ResultStatus() const;
    std::string ResultInformation() const;
    // The two result texts of a line that took part.
    EpvResultTexts ResultTexts() const;
    // What the log says of a line that took no part: "N.A." when it was left out.
    const char* AbsenceLogText() const;
    // The result as the log's line of a line that took part says it.
    const char* ResultLogText() const;
};

// The run at a glance: the lines that passed and failed, and which failed.
struct GangSummary {
    int passed = 0;
    int failed = 0;
    std::vector<std::string> failedLines;  // their SNs, in list order
};

// Why an attached programmer got no line at the last scan.
enum class UnlistedReason {
    InUse,      // another program holds it
    NotOpened,  // the bridge would not open it
    NotSetUp,   // it refused the baud rate or the line control
    NoReset,    // it did not come out of reset
    NoAnswer,   // it did not answer the information read
};

// An attached programmer without a line: it takes no part in a run, and the
// run's log entry says why.
struct GangUnlisted {
    int device = -1;        // its bridge device index
    std::string sn = "--";  // it has no line number; `kvz epv` names it by position
    std::string serial;     // its USB serial number
    UnlistedReason why = UnlistedReason::NoAnswer;
    bool leftOut = false;  // `kvz epv` was not asked to run it: "N.A." in the log

    const char* LogText() const;  // why, as the log says it
};

// Why a programmer could not be listed, from how its opening failed
// (`OpenProgrammer`'s open result and failed step).
UnlistedReason UnlistedReasonOf(int openResult, const std::string& failedStep);

// A line number as the SN column shows it: 3 -> "03".
std::string SnText(int line);

struct GangModel {
    GangRunPhase phase = GangRunPhase::Idle;
    std::array<GangLine, kMaxProgrammers> lines{};
    int count = 0;  // lines listed
    // The attached programmers the last scan could not list, in device order.
    std::vector<GangUnlisted> unlisted;

    // The scan listed line `row` with these texts; its check and results stay.
    void Listed(int row, int line, const std::array<std::string, 4>& texts);
    // Cancel or the end of the run: the lines still running failed without a code.
    void Stop();
    // The lines that took part and ended so far.
    GangSummary Summary() const;
};

}  // namespace console
