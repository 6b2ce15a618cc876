// Refused: the journal stands on base alone; the digests it records are its callers'.
#include "formats/sha256.h"
#include "journal/journal.h"

int JournalReachesFormats() {
    return 0;
}
