/*
 * Runs Erase-Program-Verify on the lines of a gang and records how each one ended. A row number is
 * the common index into the lines, their handles and their open journal records. PrepareLines
 * decides who takes part and must precede Start; Tick then advances the running lines until it
 * returns false, and Stop closes whatever is still open. A line's state is changed before its
 * record is ended and its callback called, since both rely on the new state. Afterwards OutcomeOf
 * and KeepEpvLog read the finished lines, the latter resetting programmers again through LogLine,
 * so it belongs after the run.
 */
#include "console/epv_run.h"

#include <algorithm>

#include "base/ini_file.h"
#include "console/gang_run.h"
#include "link/epv.h"
#include "link/programmer_errors.h"
#include "operations/history_log.h"
#include "operations/journal_entry.h"

namespace console {

// The link, gang and handles are kept by reference and must outlive the run; a handle closed in
// Start is also cleared in the caller's array.
EpvRun::EpvRun(plink::Link& link, GangModel& gang, LineHandles& handles, journal::Origin origin)
    : link_(link), gang_(gang), handles_(handles), origin_(std::move(origin)) {}

void EpvRun::Start() {
    journalErrors_.clear();
    for (int j = 0; j < gang_.count; ++j) {
        auto& line = gang_.lines[static_cast<size_t>(j)];
        if (!line.takesPart) continue;
        auto& handle = handles_[static_cast<size_t>(j)];
        // Begun before the start command, so a programmer that refuses to start still leaves a
        // journal record.
        BeginRecord(j);
        if (!plink::StartEpv(link_, handle)) {
            link_.bridge.BridgeClose(handle);
            handle = plink::kNoHandle;
            // Must come before EndRecord, which takes the result and texts from the line as it
            // stands.
            line.NotStarted();
            EndRecord(j);
            if (onNotStarted) onNotStarted(j);
            continue;
        }
        line.Started();
        if (onStarted) onStarted(j);
    }
}

bool EpvRun::Tick() {
    auto& bridge = link_.bridge;
    bool anyRunning = false;
    for (int i = 0; i < gang_.count; ++i) {
        const plink::BridgeHandle handle = handles_[static_cast<size_t>(i)];
        auto& line = gang_.lines[static_cast<size_t>(i)];
        if (!line.Running()) {
            // Finished, failed or not taking part: held in reset until the run ends.
            if (handle.IsOpen()) plink::HoldInReset(bridge, handle);
            continue;
        }
        // Set before the poll, so the tick in which the last line ends still returns true. The
        // next one holds that line in reset and returns false.
        anyRunning = true;
        const plink::EpvProgress progress = plink::PollEpvProgress(link_, handle);
        // Nothing new: the line keeps its state and no callback is called.
        if (progress.poll == plink::EpvPoll::NothingYet) continue;
        if (progress.poll == plink::EpvPoll::ErrorPending) {
            // The poll only tells that an error is pending; its code takes a second read, and if
            // that fails the line counts as lost.
            const std::optional<uint8_t> code = plink::ReadPendingError(bridge, handle);
            // An error was pending: a code of 0 would read as success.
            if (!code)
                line.Lost();
            else
                line.Failed(*code != plink::CodeOf(plink::ProgrammerError::None) ? *code
                                                                                 : kEpvUnfinished);
            EndRecord(i);
            if (onEnded) onEnded(i);
            continue;
        }
        if (progress.poll == plink::EpvPoll::ReadFailed) {
            line.Lost();
            EndRecord(i);
            if (onEnded) onEnded(i);
            continue;
        }
        if (progress.poll == plink::EpvPoll::Erasing) {
            line.Erasing();
            if (onProgress) onProgress(i);
            continue;
        }
        line.Programming(progress.percent);
        if (onProgress) onProgress(i);
        // Tested after the progress callback, so the final percentage is reported before the line
        // is told as ended.
        if (progress.Done()) {
            line.Succeeded();
            EndRecord(i);
            if (onEnded) onEnded(i);
        }
    }
    return anyRunning;
}

void EpvRun::Stop() {
    // Comes first so that the records written below carry the stopped state. Rows whose record was
    // already ended are passed over by EndRecord, and onEnded is not called from here.
    gang_.Stop();
    // The lines still running when the run was cancelled.
    for (int i = 0; i < gang_.count; ++i) EndRecord(i);
}

void EpvRun::BeginRecord(int row) {
    const auto& line = gang_.lines[static_cast<size_t>(row)];
    auto& entry = records_[static_cast<size_t>(row)];
    // Replaces any entry still in this row's slot, so a row has one open record at most.
    entry.emplace(origin_, "epv", link_.clock);
    auto& r = entry->record;
    r.line = line.line;
    r.serial = line.serial;
    r.port_path = line.portPath;
    r.product = operations::TrimProduct(line.product);
    r.board = line.boardId;
    if (job_) r.job = job_->ref;
    // What the programmer's store holds, as its information record tells it: the
    // file's title, named with ".mot" as the history log names it; nothing for an
    // empty store.
    if (!line.storeHoldsFile) return;
    const std::string title = operations::TrimProduct(line.file);
    // An empty title stays empty instead of becoming a bare ".mot". The SHA-256 is left empty
    // here, as only a job supplies one.
    r.image = journal::Image{title.empty() ? title : title + ".mot", "", line.storedSize,
                             line.storedPages, journal::StampText(line.storedStamp)};
    // The job's name replaces the one built from the title; size, pages and stamp remain those
    // read from the programmer's store.
    if (job_) {
        r.image->name = job_->imageName;
        r.image->sha256 = job_->imageSha256;
    }
}

void EpvRun::EndRecord(int row) {
    auto& entry = records_[static_cast<size_t>(row)];
    // No open record means that the row never began or has already ended, which lets Stop call
    // this for every row.
    if (!entry) return;
    const auto& line = gang_.lines[static_cast<size_t>(row)];
    const EpvResultTexts texts = line.ResultTexts();
    std::string text = texts.status;
    if (texts.information != nullptr && *texts.information != '\0')
        text += std::string(" / ") + texts.information;
    std::string why;
    // A journal failure is collected and does not stop the run. The entry is dropped either way,
    // so a lost record is reported once.
    if (!entry->Finish(line.result, text, &why)) journalErrors_.push_back(why);
    entry.reset();
}

std::string EpvRun::LogLine(int row) {
    const auto& line = gang_.lines[static_cast<size_t>(row)];
    auto& handle = handles_[static_cast<size_t>(row)];
    const std::string head = "\nNo." + line.sn;
    // A line that took no part is described from the model alone, without touching its programmer.
    if (!line.takesPart) return head + " | " + line.AbsenceLogText();
    // The programmer was last held in reset by Tick, so it has to be reset and booted again before
    // its record can be read.
    switch (const auto failure = plink::TryResetProgrammer(link_, handle, false)) {
        case plink::ResetFailure::None:
            break;
        case plink::ResetFailure::LinesRefused:
            // Gone since the run: no box about a programmer nobody can reach;
            // the log says so and how its run had ended.
            return head + kGoneLogText + " | " + line.ResultLogText();
        default:
            link_.ShowError(plink::ResetFailureText(link_, handle, failure));
            return head + "Reset error!!!";
    }
    const std::optional<plink::InfoRecord> info = plink::ReadProgrammerInfo(link_, handle);
    if (!info) return head + "Can not get information!";
    if (info->TypeCode() == 0xFF) return head + "External flash is empty!";
    const std::string t = info->ProductText();
    // The first 12 characters are the product and up to 16 after them the file title, split as
    // LineTexts does for the list. The length test keeps substr from throwing on a short text.
    return head + " | " + t.substr(0, 12) + " | " + (t.size() > 12 ? t.substr(12, 16) : "") +
           ".mot | " + line.ResultLogText();
}

operations::Outcome OutcomeOf(const GangLine& line) {
    operations::Outcome outcome;
    const EpvResultTexts texts = line.ResultTexts();
    const auto none = plink::CodeOf(plink::ProgrammerError::None);
    // Both conditions are needed: the result code counts as success only once the line has reached
    // its Done phase.
    if (line.phase == GangPhase::Done && line.result == none) {
        outcome.ending = operations::Ending::Succeeded;
        outcome.wrote = true;
        return outcome;
    }
    outcome.reason = texts.status;
    if (texts.information != nullptr && *texts.information != '\0')
        outcome.reason += std::string(" / ") + texts.information;
    // Tested before takesPart, so a line that failed to start is reported as NoProgrammer and not
    // as Refused.
    if (line.lost || line.absence == GangAbsence::NotStarted) {
        outcome.ending = operations::Ending::NoProgrammer;
    } else if (!line.takesPart) {
        outcome.ending = operations::Ending::Refused;
    } else if (line.result == kEpvUnfinished && !line.noFile) {
        outcome.ending = operations::Ending::Cancelled;
    } else {
        outcome.ending = operations::Ending::Failed;
        // kEpvUnfinished marks a run without a final code, so it is not passed on as a programmer
        // error.
        if (line.result != kEpvUnfinished) outcome.programmerError = line.result;
    }
    // Started lines may have erased or programmed the target before they ended.
    outcome.wrote = line.takesPart;
    return outcome;
}

bool PrepareLines(GangModel& gang, const std::vector<bool>& chosen) {
    // Clears every line of the model, including those beyond gang.count, so no choice from an
    // earlier run survives.
    for (auto& line : gang.lines) line.Prepare(false);
    bool any = false;
    for (int i = 0; i < gang.count; ++i) {
        auto& line = gang.lines[static_cast<size_t>(i)];
        // A choice list shorter than the gang leaves the remaining lines out. The result is taken
        // from takesPart, because Prepare may turn down a chosen line.
        line.Prepare(static_cast<size_t>(i) < chosen.size() && chosen[static_cast<size_t>(i)]);
        any = any || line.takesPart;
    }
    return any;
}

bool KeepEpvLog(EpvRun& run, const GangModel& gang,
                const std::array<int, kMaxProgrammers>& lineDevice,
                const operations::ConsoleState& state, const std::tm& when, base::Clock& clock,
                std::string& path, std::string& why) {
    const std::string settings = state.PathOf(operations::kSettingsFile);
    // With the setting at anything but "1" no entry is due: that is a success, and path stays
    // untouched.
    if (base::GetProfileString(settings, operations::kLogSection, operations::kAutoSaveLog) != "1")
        return true;
    path = state.PathOf(operations::kHistoryLogFile);
    // Checked before LogLine resets any programmer, so a log that can not be written costs no
    // exchange with the devices.
    if (!operations::HistoryLogWritable(path, &why)) return false;
    std::string text = operations::LogEntryHead(when, "On-line E.P.V");
    // Every programmer attached at the run, in device order: the listed lines
    // and those the scan could not list.
    struct Entry {
        int device;
        int row;  // -1: not listed
        size_t unlisted;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < gang.count; ++i)
        entries.push_back({lineDevice[static_cast<size_t>(i)], i, 0});
    for (size_t u = 0; u < gang.unlisted.size(); ++u)
        entries.push_back({gang.unlisted[u].device, -1, u});
    // Listed and unlisted programmers are merged by device number: lines on devices 0 and 2 with
    // an unlisted one on 1 come out as 0, 1, 2. On equal numbers the listed line stays first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.device < b.device; });
    for (const Entry& e : entries) {
        if (e.row >= 0) {
            text += run.LogLine(e.row);
            continue;
        }
        const GangUnlisted& unlisted = gang.unlisted[e.unlisted];
        text += unlisted.leftOut
                    ? "\nNo." + unlisted.sn + " | N.A."
                    : "\nNo." + unlisted.sn + " | " + unlisted.serial + " | " + unlisted.LogText();
    }
    text += "\n";
    // The whole entry is built first and appended in one call, after the slow exchanges with the
    // programmers.
    return operations::AppendHistoryLog(path, text, &why, &clock);
}

}  // namespace console
