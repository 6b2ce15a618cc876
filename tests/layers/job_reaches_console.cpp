// Refused: the job stands on the operations; the console above it uses jobs.
#include "console/gang_run.h"
#include "job/job.h"

int JobReachesConsole() {
    return 0;
}
