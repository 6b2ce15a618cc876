// Refused: the file formats stand on base alone.
#include "base/hex_text.h"
#include "link/bridge.h"

int FormatsReachesLink() {
    return 0;
}
