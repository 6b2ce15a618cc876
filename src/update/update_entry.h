#pragma once
// The way into a firmware update, as the main window's hidden gesture takes it:
// the prompt to insert the programmer, the entry checks of the boot protocol, the
// Updating dialog and the box that tells how it went.
#include <cstdint>
#include <string>

#include "link/boot_protocol.h"
#include "ui/host.h"

namespace update {

struct UpdateOutcome {
    bool updated = false;  // every page of the chosen file was programmed
    plink::BootEntry entry = plink::BootEntry::NoDevice;
    bool dialogRan = false;
    uint16_t pageCount = 0;        // pages of the chosen file
    uint16_t pagesProgrammed = 0;  // pages whose status came back good
    std::string failure;           // the dialog's error message, if it ended on one
};

// `handle` holds the programmer while the update runs and is closed again at its
// end.
UpdateOutcome RunFirmwareUpdate(ui::Host& host, plink::Bridge& bridge, plink::BridgeHandle& handle);

}  // namespace update
