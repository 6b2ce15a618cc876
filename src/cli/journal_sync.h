#pragma once
// kvz journal --sync: what waits in the journal sent to the plant's database.
#include "cli/command.h"

namespace cli {

// The lines of `kvz help journal` about --sync.
extern const char* const kJournalSyncHelp;

// Sends what waits, says how many went and how many wait; kFailed when no database
// is named, the connection string is refused or the server was not reached.
int RunJournalSync(Context& ctx);

}  // namespace cli
