// Allowed: the main window's layer sees the operations, the link and the file
// formats. It also includes every header the refused probes name, so they exist.
#include "console/gang_run.h"
#include "console/main_dlg.h"
#include "formats/page_image.h"
#include "link/bridge.h"
#include "operations/single_oper_dlg.h"

int ConsoleSeesBelow() {
    return 0;
}
