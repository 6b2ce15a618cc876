#include "update/update_entry.h"

#include "base/operator.h"
#include "update/update_dlg.h"

namespace update {

UpdateOutcome RunFirmwareUpdate(ui::Host& host, plink::Bridge& bridge,
                                plink::BridgeHandle& handle) {
    UpdateOutcome outcome;
    host.MessageBox({"UPDATE",
                     "Enter update mode...\nPlease insert the programmer and then click OK.",
                     base::Icon::None, base::Buttons::Ok});
    outcome.entry = plink::OpenBootProgrammer(bridge, handle);
    if (const char* message = plink::BootEntryMessage(outcome.entry)) {
        host.MessageBox(base::ErrorBox(message));
    }
    if (outcome.entry != plink::BootEntry::Ready) return outcome;

    CUpdateDlg dlg(host, bridge, handle);
    outcome.dialogRan = true;
    outcome.updated = dlg.DoModal() == ui::kIdOk;
    outcome.pageCount = dlg.pageCount;
    outcome.pagesProgrammed = dlg.pagesProgrammed();
    outcome.failure = dlg.failure();
    outcome.refusal = dlg.refusal();
    outcome.firmwareIncomplete = !outcome.updated && dlg.eraseStarted();
    host.MessageBox(base::InfoBox(outcome.updated
                                      ? "The programmer is updated.\nDisconnected the USB cable."
                                      : "The updating is canceled.\nDisconnected the USB cable."));
    if (outcome.firmwareIncomplete) host.MessageBox(base::ErrorBox(kFirmwareIncompleteText));
    bridge.BridgeClose(handle);
    handle = plink::kNoHandle;
    return outcome;
}

}  // namespace update
