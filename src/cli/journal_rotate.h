#pragma once
// kvz journal --rotate: the records the plant's database holds archived beside
// the journal.
#include "cli/command.h"

namespace cli {

// The lines of `kvz help journal` about --rotate, a literal that joins the others.
#define KVZ_JOURNAL_ROTATE_HELP                                                                \
    "  --rotate        archive the journal: move the records the plant's database holds\n"     \
    "                  (all of them when no database is named) into \"Orva Family Brisko\n"    \
    "                  Journal-YYYYMMDD-HHMMSS.jsonl\" beside it (UTC), under the journal's\n" \
    "                  lock; the records that wait stay and go with the next send. Never\n"    \
    "                  move the journal by hand. Exit 1 naming why when it could not be\n"     \
    "                  done; no record is lost at any step.\n"

// Archives what the database holds; says how many records went and how many stay.
int RunJournalRotate(Context& ctx);

}  // namespace cli
