// Refused: the single operations are opened by the main window, never the reverse.
#include "console/main_dlg.h"
#include "operations/single_oper_dlg.h"

int OperationsReachesConsole() {
    return 0;
}
