#pragma once
// The way into a firmware update, as the main window's hidden gesture takes it:
// the prompt to insert the programmer, the entry checks of the boot protocol, the
// Updating dialog and the box that tells how it went.
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "journal/journal.h"
#include "link/boot_protocol.h"
#include "operations/outcome.h"
#include "ui/host.h"
#include "update/firmware_run.h"

namespace update {

struct UpdateOutcome {
    bool updated = false;  // every page of the chosen file was programmed
    plink::BootEntry entry = plink::BootEntry::NoDevice;
    bool dialogRan = false;
    uint16_t pageCount = 0;        // pages of the chosen file
    uint16_t pagesProgrammed = 0;  // pages whose status came back good
    std::string failure;           // the dialog's error message, if it ended on one
    std::string refusal;           // why the last file chosen was refused, if one was
    // The update ended without OK after the first block erase went out: the
    // programmer has no complete firmware until an update succeeds.
    bool firmwareIncomplete = false;
    bool journalFailed = false;  // the update's journal record could not be written (told)
};

// Shown after the update ended without OK once its first block erase went out.
inline constexpr const char* kFirmwareIncompleteText =
    "The programmer's firmware is incomplete: the update stopped after its erase began.\n"
    "The programmer needs a successful update before it works again.";

// `handle` holds the programmer while the update runs and is closed again at its
// end. An update that got as far as a file is recorded in the journal of `origin`.
UpdateOutcome RunFirmwareUpdate(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle& handle,
                                const journal::Origin& origin = {});

// kvz's update of the one programmer in boot mode from the file at `path`: the
// entry checks, the file read and checked whole (refused: nothing is sent), the
// steps of `FirmwareRun` on `clock` (`progress` told after each), the journal
// record of `origin` once a file passed, and the handle closed.
struct FirmwareResult {
    operations::Outcome outcome;
    plink::BootEntry entry = plink::BootEntry::NoDevice;
    uint16_t pageCount = 0;
    uint16_t pagesProgrammed = 0;
    std::string refusal;  // why the file was refused ("file: reason")
    // Failed or stopped after the first block erase went out.
    bool firmwareIncomplete = false;
    bool journalLost = false;
    std::string journalWhy;
};
FirmwareResult UpdateFirmware(plink::Bridge& bridge, plink::BridgeHandle& handle,
                              const std::string& path, const journal::Origin& origin,
                              base::Clock& clock,
                              const std::function<void(const FirmwareRun&)>& progress);

}  // namespace update
