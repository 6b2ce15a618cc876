// kvz journal: the station's journal. Here only --sync, the send to the plant's
// database (journal_sync.h); showing the records joins it.
#include <ostream>
#include <string>

#include "cli/journal_sync.h"

namespace cli {
namespace {

int RunJournal(Context& ctx) {
    if (TakeFlag(ctx.args, "sync")) return RunJournalSync(ctx);
    ctx.err << "kvz journal: give --sync\n";
    return kUsage;
}

const Registrar registrar({"journal",
                           "the station's journal; --sync sends it to the plant's database",
                           std::string("usage: kvz journal --sync [--json]\n\n") + kJournalSyncHelp,
                           RunJournal});

}  // namespace
}  // namespace cli
