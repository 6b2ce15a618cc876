#pragma once
// The gang Erase-Program-Verify as an operation over the lines of a scan: each
// line that takes part started ('L' take, 'S'), its progress polled every tick,
// held in reset once it ended, its journal record written as it ends; the
// history-log entry of the run. The main window's GangRun draws it on
// TIMER_EPV; `kvz epv` runs the same steps on its own loop.
#include <array>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/gang_model.h"
#include "journal/journal.h"
#include "link/link_control.h"
#include "operations/console_state.h"
#include "operations/outcome.h"

namespace console {

using LineHandles = std::array<plink::BridgeHandle, kMaxProgrammers>;

class EpvRun {
public:
    static constexpr int kIntervalMs = 100;

    // The lines of `gang` whose `takesPart` is set (`Prepare`d) run; `handles`
    // are their programmers. Records go to the journal of `origin`.
    EpvRun(plink::Link& link, GangModel& gang, LineHandles& handles, journal::Origin origin);

    // Each line taking part: its record begun and E.P.V started. A line that
    // could not be started is closed and ends at once (`onNotStarted`).
    void Start();
    // One tick: every running line polled; those that ended told through
    // `onEnded`, those that went on through `onProgress`. False once no line runs.
    bool Tick();
    // Cancel or the end of the run: the lines still running stop without a code,
    // every record is written.
    void Stop();

    std::function<void(int row)> onStarted, onNotStarted, onProgress, onEnded;

    // A run from a production job, whose lines were checked to hold its image:
    // every record names the job, the image by its name and SHA-256, and the
    // line's board.
    struct JobOfRun {
        journal::JobRef ref;
        std::string imageName, imageSha256;
    };
    void SetJob(JobOfRun job) { job_ = std::move(job); }

    // Why records could not be written, one per record lost.
    const std::vector<std::string>& journalErrors() const { return journalErrors_; }

    // The history-log entry's line of list line `row`: for a line that took part
    // its programmer is reset and read again ('I'), as the entry names the file it holds.
    std::string LogLine(int row);

private:
    void BeginRecord(int row);
    void EndRecord(int row);

    plink::Link& link_;
    GangModel& gang_;
    LineHandles& handles_;
    journal::Origin origin_;
    std::optional<JobOfRun> job_;
    std::array<std::optional<journal::Entry>, kMaxProgrammers> records_;
    std::vector<std::string> journalErrors_;
};

// How a line's run ended, as an outcome: success, the programmer's error code
// with its result texts, a cancel or a programmer that stopped answering.
operations::Outcome OutcomeOf(const GangLine& line);

// The line's part in a run from the operator's choice: a line whose programmer
// holds no product takes none. True when any line takes part.
bool PrepareLines(GangModel& gang, const std::vector<bool>& chosen);

// The run's entry in the history log when "Auto save log" is "1": every
// programmer attached at the run in device order (`lineDevice`: the device of
// each line), the unlisted ones included. False with the log's path and why
// when it was due and could not be written.
bool KeepEpvLog(EpvRun& run, const GangModel& gang,
                const std::array<int, kMaxProgrammers>& lineDevice,
                const operations::ConsoleState& state, const std::tm& when, base::Clock& clock,
                std::string& path, std::string& why);

}  // namespace console
