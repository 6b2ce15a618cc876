// kvz journal --rotate (the journal's help is with kvz journal).
#include <chrono>
#include <ostream>

#include "cli/journal_rotate.h"
#include "cli/json.h"
#include "journal/journal.h"
#include "journal_pg/pg_sync.h"
#include "journal_pg/rotation.h"
#include "operations/console_state.h"

namespace cli {
namespace {

// The word is singular for exactly 1, so zero reads "0 records".
std::string Records(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace

// Warnings are printed before r.ok is looked at, so they show whether or not the rotation
// succeeded. A failure writes nothing to stdout, even with --json: a script must look at the exit
// code before it parses.
int RunJournalRotate(Context& ctx) {
    const std::string who = "kvz journal --rotate";
    if (!ctx.args.empty())
        return WrongCommandLine(ctx.err, "journal",
                                "--rotate takes no other option (" + ctx.args.front() + ")");
    const std::string settings = ctx.programFolder + operations::kSettingsFile;
    // Rotate is told whether a database is named, as a yes or no; the conninfo itself is not
    // passed on.
    const bool databaseNamed = !journal_pg::ChooseDatabase(settings).conninfo.empty();
    const journal_pg::RotateResult r =
        journal_pg::Rotate(journal::JournalPath(ctx.programFolder), databaseNamed,
                           std::chrono::system_clock::now(), *ctx.clock);
    for (const std::string& warning : r.warnings)
        ctx.err << who << ": warning: " << warning << "\n";
    if (!r.ok) {
        ctx.err << who << ": " << r.why << "\n";
        return kFailed;
    }
    // On success an empty archive path means that nothing was archived. The text branches below
    // tell the two reasons apart by r.waiting.
    if (ctx.json) {
        ctx.out << Dump({{"archive", TextOrNull(r.archive.string())},
                         {"archived", r.archived},
                         {"waiting", r.waiting}})
                << "\n";
    } else if (!r.archive.empty()) {
        // The verb agrees with the waiting count, not the archived one: 3 archived and 1 waiting
        // ends in "1 record stays in the journal".
        ctx.out << "Archived " << Records(r.archived) << " to " << r.archive.string() << "; "
                << Records(r.waiting) << (r.waiting == 1 ? " stays" : " stay")
                << " in the journal\n";
    } else if (r.waiting > 0) {
        ctx.out << "Nothing archived: the plant's database holds none of the journal's records "
                   "yet; "
                << Records(r.waiting) << (r.waiting == 1 ? " waits" : " wait")
                << " (kvz journal --sync sends them)\n";
    } else {
        ctx.out << "Nothing archived: the journal holds no records\n";
    }
    return kOk;
}

}  // namespace cli
