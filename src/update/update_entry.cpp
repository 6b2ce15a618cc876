#include "update/update_entry.h"

#include <filesystem>

#include "base/operator.h"
#include "formats/sha256.h"
#include "link/numbered_transport.h"
#include "update/update_dlg.h"

namespace update {

UpdateOutcome RunFirmwareUpdate(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle& handle,
                                const journal::Origin& origin) {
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
    journal::Entry entry(origin, "firmware", host.clock());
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
    if (!dlg.filePath.empty()) {
        // The only attached device is the one in boot mode.
        auto& r = entry.record;
        r.line = plink::LineNumberOf(bridge.transport(), 0);
        if (bridge.BridgeGetProductString(0, r.serial, plink::kSerialNumber) !=
            plink::kBridgeSuccess)
            r.serial.clear();
        if (bridge.BridgeGetProductString(0, r.port_path, plink::kPortPath) !=
            plink::kBridgeSuccess)
            r.port_path.clear();
        journal::Image image;
        image.name = std::filesystem::path(dlg.filePath).filename().string();
        image.pages = dlg.pageCount;
        if (auto digest = formats::Sha256OfFile(dlg.filePath))
            image.sha256 = formats::DigestText(*digest);
        std::error_code ec;
        if (const auto size = std::filesystem::file_size(dlg.filePath, ec); !ec) image.size = size;
        r.image = image;
        const std::string text = outcome.updated            ? "The programmer is updated."
                                 : !outcome.failure.empty() ? outcome.failure
                                 : outcome.firmwareIncomplete
                                     ? "Cancelled; the firmware is incomplete"
                                     : "The updating is canceled.";
        std::string why;
        if (!entry.Finish(outcome.updated ? 0 : 1, text, &why)) {
            outcome.journalFailed = true;
            host.MessageBox(base::ErrorBox(
                "The firmware update is done, but its record could not be written to "
                "the production journal:\n" +
                why));
        }
    }
    bridge.BridgeClose(handle);
    handle = plink::kNoHandle;
    return outcome;
}

}  // namespace update
