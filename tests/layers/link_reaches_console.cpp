// Refused: the link layer may not see the console above it.
#include "console/gang_run.h"
#include "link/bridge.h"

int LinkReachesConsole() {
    return 0;
}
