#pragma once
// kvz journal --sync: what waits in the journal sent to the plant's database.
#include "cli/command.h"

namespace cli {

// The lines of `kvz help journal` about --sync, a literal that joins the others.
#define KVZ_JOURNAL_SYNC_HELP                                                                \
    "  --sync          send the records that wait to the plant's PostgreSQL database and\n"  \
    "                  say how many went; exit 1 when it was not reached. The database is\n" \
    "                  named by BRISKO_JOURNAL_DB or by Database= in [Journal] of\n"         \
    "                  \"Orva Family Brisko.ini\" (the variable wins): a libpq connection\n" \
    "                  string without a password, which libpq takes from ~/.pgpass,\n"       \
    "                  PGPASSFILE or PGPASSWORD. After each operation kvz sends what\n"      \
    "                  waits by itself (5 s at most, never failing it; what is left\n"       \
    "                  waits for the next). A record the table refuses is set aside\n"       \
    "                  into \"Orva Family Brisko Journal.refused.jsonl\" beside the\n"       \
    "                  journal, named on standard error, and the records after it go on.\n"

// Sends what waits, says how many went and how many wait; kFailed when no database
// is named, the connection string is refused or the server was not reached.
int RunJournalSync(Context& ctx);

}  // namespace cli
