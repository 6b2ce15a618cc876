/*
 * Sends the journal's waiting records to the database and reports the result in up to three ways:
 * warnings on standard error, one JSON object or a summary on standard output, and the exit code.
 * The database is chosen first, and nothing is sent when none is named. A single Sync call then
 * does the work, and all that follows only reads its result, so text, JSON and exit code describe
 * the same run.
 */
#include "cli/journal_sync.h"

#include <ostream>

#include "cli/json.h"
#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "operations/console_state.h"

namespace cli {

namespace {

// These words are the "outcome" value of the JSON object, so scripts may depend on them. The
// switch has no default, which lets a compiler warn when an enumerator is added; the last return
// serves a value outside the enumeration.
const char* OutcomeName(journal_pg::SyncOutcome outcome) {
    switch (outcome) {
        case journal_pg::SyncOutcome::NoDatabase:
            return "no database";
        case journal_pg::SyncOutcome::Refused:
            return "refused";
        case journal_pg::SyncOutcome::Busy:
            return "busy";
        case journal_pg::SyncOutcome::Unreachable:
            return "unreachable";
        case journal_pg::SyncOutcome::Failed:
            return "failed";
        case journal_pg::SyncOutcome::OutOfTime:
            return "out of time";
        case journal_pg::SyncOutcome::Done:
            return "done";
    }
    return "failed";
}

// Gives "1 record", but "0 records" and "2 records".
std::string Records(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace

int RunJournalSync(Context& ctx) {
    const std::string who = "kvz journal --sync";
    // Whatever is still in the arguments at this point was not taken by an earlier step, and the
    // first such word is named in the message.
    if (!ctx.args.empty())
        return WrongCommandLine(ctx.err, "journal",
                                "--sync takes no other option (" + ctx.args.front() + ")");
    const std::string settings = ctx.programFolder + operations::kSettingsFile;
    const journal_pg::DatabaseChoice choice = journal_pg::ChooseDatabase(settings);
    // This return comes before the JSON object is written, so standard output stays empty here
    // even with --json; the message names both the variable and the settings key that would supply
    // a database.
    if (choice.conninfo.empty()) {
        ctx.err << who << ": no database is named: set " << journal_pg::kDatabaseVariable << " or "
                << journal_pg::kDatabaseKey << "= in [" << journal_pg::kJournalSection << "] of "
                << settings << "\n";
        return kFailed;
    }
    journal_pg::SyncOptions options;
    options.program = "kvz";
    const journal_pg::SyncResult r = journal_pg::Sync(journal::JournalPath(ctx.programFolder),
                                                      choice.conninfo, *ctx.clock, options);
    const std::string journal = journal::JournalPath(ctx.programFolder).string();
    const std::string refused = journal_pg::RefusedPath(journal).string();
    for (const std::string& warning : r.warnings)
        ctx.err << who << ": warning: " << warning << "\n";
    // A record set aside is reported but does not by itself change the exit code: an outcome of
    // Done still returns kOk.
    for (const journal_pg::SetAside& aside : r.setAside) {
        ctx.err << who << ": warning: record " << aside.id
                << " is set aside, the plant's database refuses it: " << aside.why
                << "; it is kept in " << refused << "\n";
    }
    // Written before the outcome is judged, so a script gets the counts and the error text of a
    // failed run too. The failure messages below still go to standard error.
    if (ctx.json) {
        ctx.out << Dump({{"outcome", Text(OutcomeName(r.outcome))},
                         {"database", Text(r.database)},
                         {"stored", r.stored},
                         {"already_there", r.alreadyThere},
                         {"waiting", r.waiting},
                         {"set_aside", r.setAside.size()},
                         {"refused_kept", r.refusedKept},
                         {"error", Text(r.why)}})
                << "\n";
    }
    switch (r.outcome) {
        case journal_pg::SyncOutcome::Done:
            if (!ctx.json) {
                // Records the database already had count as sent: 3 stored and 1 already there
                // read "Sent 4 records" with "(3 new, 1 stored already)".
                ctx.out << "Sent " << Records(r.stored + r.alreadyThere) << " to " << r.database
                        << " (" << r.stored << " new, " << r.alreadyThere << " stored already); "
                        << Records(r.waiting) << " wait\n";
                // This count comes from refusedKept, not from the records set aside in this run
                // that were named above, so the two numbers may differ.
                if (r.refusedKept > 0) {
                    ctx.out << Records(r.refusedKept) << " the database refused "
                            << (r.refusedKept == 1 ? "is" : "are") << " kept in " << refused
                            << "\n";
                }
            }
            return kOk;
        // The source of the connection string is added so that the reader knows which setting to
        // correct.
        case journal_pg::SyncOutcome::Refused:
            ctx.err << who << ": " << r.why << " (" << choice.source << ")\n";
            return kFailed;
        case journal_pg::SyncOutcome::Busy:
            ctx.err << who << ": another program is sending this journal: " << r.why << "\n";
            return kFailed;
        case journal_pg::SyncOutcome::Unreachable:
            ctx.err << who << ": the plant's database (" << r.database
                    << ") was not reached: " << r.why << "; sent "
                    << Records(r.stored + r.alreadyThere) << ", " << Records(r.waiting)
                    << " wait\n";
            return kFailed;
        // These share the general message after the switch. An empty connection string has already
        // returned above, before Sync was called.
        case journal_pg::SyncOutcome::NoDatabase:
        case journal_pg::SyncOutcome::OutOfTime:  // --sync has no time limit
        case journal_pg::SyncOutcome::Failed:
            break;
    }
    // Gives the counts even on failure, because part of the records may have gone before the run
    // stopped.
    ctx.err << who << ": the journal was not sent to the plant's database (" << r.database
            << "): " << r.why << "; sent " << Records(r.stored + r.alreadyThere) << ", "
            << Records(r.waiting) << " wait\n";
    return kFailed;
}

}  // namespace cli
