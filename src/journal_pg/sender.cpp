/*
 * Sends the journal's waiting records within a short limit and words the outcome for the operator.
 * SendWaiting makes one send: it picks the database, calls Sync and returns Note's text with
 * whether to try again. BackgroundSender repeats this on its own thread, where Run watches the
 * journal's size and paces the retries. Its destructor reaches that thread through stop_, guarded
 * by mutex_ and signalled by wake_.
 */
#include "journal_pg/sender.h"

#include <system_error>
#include <utility>

#include "journal_pg/pg_sync.h"

namespace journal_pg {
namespace {

// Each piece ends in a newline and the last newline is dropped, so the result is whole lines or
// "". Warnings and records set aside are told whatever the outcome, even Done or Busy.
std::string Note(const SyncResult& r, const std::string& program,
                 const std::filesystem::path& journal) {
    std::string text;
    for (const std::string& warning : r.warnings) text += program + ": journal: " + warning + "\n";
    for (const SetAside& aside : r.setAside) {
        text += program + ": journal: record " + aside.id +
                " is set aside, the plant's database refuses it: " + aside.why +
                "; it is kept in " + RefusedPath(journal).string() + "\n";
    }
    const std::string waiting =
        std::to_string(r.waiting) + (r.waiting == 1 ? " record waits" : " records wait");
    switch (r.outcome) {
        case SyncOutcome::NoDatabase:
        case SyncOutcome::Done:
        case SyncOutcome::Busy:  // another sender is at it
            break;
        case SyncOutcome::Refused:
            text += program + ": the plant's database is not used: " + r.why + "\n";
            break;
        case SyncOutcome::Unreachable:
            text += program + ": the plant's database (" + r.database +
                    ") was not reached: " + r.why + "; " + waiting +
                    " in the journal and will be sent later\n";
            break;
        case SyncOutcome::OutOfTime:
            text += program + ": the journal was not all sent to the plant's database (" +
                    r.database + "): " + r.why + "; " + waiting +
                    " in the journal and will be sent later\n";
            break;
        case SyncOutcome::Failed:
            text += program + ": the journal was not sent to the plant's database (" + r.database +
                    "): " + r.why + "; " + waiting + " in the journal\n";
            break;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace

std::uintmax_t JournalSize(const std::filesystem::path& journal) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(journal, ec);
    return ec ? 0 : size;
}

SendReport SendWaiting(const std::filesystem::path& journal,
                       const std::filesystem::path& settingsFile, const std::string& program,
                       base::Clock& clock) {
    const DatabaseChoice choice = ChooseDatabase(settingsFile);
    if (choice.conninfo.empty()) return {};
    SyncOptions options;
    options.connectTimeoutSeconds = kQuickConnectSeconds;
    options.connectWhenNothingWaits = false;
    options.lockPatience = kQuickSendLimit;
    options.timeLimit = kQuickSendLimit;
    options.program = program;
    SyncResult result = Sync(journal, choice.conninfo, clock, options);
    // Added before Note runs, since Note puts `why` into its text.
    if (result.outcome == SyncOutcome::Refused) result.why += " (" + choice.source + ")";
    // Busy adds nothing to the note yet asks for a retry; Refused asks for none, so Run then waits
    // for the journal's size to change.
    return {Note(result, program, journal),
            result.outcome == SyncOutcome::Unreachable || result.outcome == SyncOutcome::Failed ||
                result.outcome == SyncOutcome::OutOfTime || result.outcome == SyncOutcome::Busy};
}

// thread_ is the last member declared, so the mutex, the condition and stop_ exist before Run uses
// them.
BackgroundSender::BackgroundSender(std::filesystem::path journal,
                                   std::filesystem::path settingsFile, std::string program,
                                   std::function<void(const std::string&)> note,
                                   std::chrono::milliseconds poll, std::chrono::milliseconds retry)
    : journal_(std::move(journal)),
      settings_(std::move(settingsFile)),
      program_(std::move(program)),
      note_(std::move(note)),
      poll_(poll),
      retry_(retry),
      thread_([this] { Run(); }) {}

BackgroundSender::~BackgroundSender() {
    {
        // Under the mutex, stop_ can not change between Run's test of it and its sleep, where the
        // wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void BackgroundSender::Run() {
    base::SteadyClock clock;
    bool first = true;
    std::uintmax_t seen = 0;
    bool waiting = false;  // the last send left records behind
    auto nextTry = std::chrono::steady_clock::now();
    std::string lastNote;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const std::uintmax_t size = JournalSize(journal_);
        const auto now = std::chrono::steady_clock::now();
        if (first || size != seen || (waiting && now >= nextTry)) {
            first = false;
            // The size from before the send is kept, so a record appended meanwhile makes the next
            // look differ and sends again.
            seen = size;
            lock.unlock();
            const SendReport report = SendWaiting(journal_, settings_, program_, clock);
            const std::string& note = report.note;
            lock.lock();
            waiting = report.recordsWait;
            // Counted from the end of the send: with a retry of 30 s, a send ending at 10 s is
            // repeated at the first look from 40 s on.
            nextTry = std::chrono::steady_clock::now() + retry_;
            // Called with the mutex held, so note_ must not destroy this object.
            if (note != lastNote && !note.empty() && note_) note_(note);
            // An empty note is kept too, so a failure that comes back after a good send is told
            // again.
            lastNote = note;
        }
        wake_.wait_for(lock, poll_, [this] { return stop_; });
    }
}

}  // namespace journal_pg
