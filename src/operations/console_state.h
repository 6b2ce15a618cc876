#pragma once
// The console's shared state: one instance, made at start-up and handed to every
// window that needs it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/mcu_file.h"
#include "formats/page_image.h"
#include "journal/journal.h"
#include "link/bridge.h"
#include "link/link_control.h"

namespace operations {

// Files of the console: the first three in the program folder (the data folder of an
// installed console), MCUType.mcu and the manual in the share folder.
inline constexpr const char* kSettingsFile = "Orva Family Brisko.ini";
inline constexpr const char* kPageImageFile = "Orva Family Brisko.kvz";
inline constexpr const char* kHistoryLogFile = "Orva Family Brisko History.log";
inline constexpr const char* kUserManualFile = "Orva Family Brisko User's Manual.pdf";

// Settings sections and keys.
inline constexpr const char* kLogSection = "Log information";
inline constexpr const char* kAutoSaveLog = "Auto save log";
inline constexpr const char* kAutoSaveId = "Auto save ID";
inline constexpr const char* kProgrammerSection = "Programmer information";
inline constexpr const char* kProductNumber = "Product number";
inline constexpr const char* kIdCodeKey = "ID code";
inline constexpr const char* kPowerSet = "Power set";

struct ConsoleState {
    std::string ProgramFolder;  // ends in the path separator
    std::string ShareFolder;    // read-only files; empty: ProgramFolder
    // MCUType.mcu read once for a whole command; nullptr: read at each question.
    std::shared_ptr<formats::ProductCatalog> products;
    plink::LinkState link;  // SelectedProduct, ProductTypeCode, PowerSetting, IdCode, ...
    bool OfflineMode = false;
    plink::BridgeHandle CurrentProgrammer;
    int CurrentProgrammerLine = 0;          // its line number (the station's numbering); 0: none
    std::string CurrentProgrammerSn;        // the line as the list shows it ("01")
    std::string CurrentProgrammerSerial;    // its USB serial number, for the operator; may be empty
    std::string CurrentProgrammerPort;      // its USB port path, for the journal; may be empty
    std::string ProgramName = "KVZ_V_200";  // the program whose records the journal keeps
    uint32_t dataFlashStart = 0, dataFlashEnd = 0, userRomStart = 0, userRomEnd = 0;
    std::string motFilePath, motFileTitle;
    std::string loadedIdText;
    uint32_t readStart = 0, readEnd = 0;
    uint32_t topAddress = 0;
    // The page image made once for several programmers sent the same file at
    // once: each takes a reader of its own from it. Empty: the chosen file is
    // converted (or its image reused) for this programmer alone.
    std::function<formats::Result<formats::PreparedImage>()> sharedPageImage;
    // The production job the operation runs from, and the board on the current
    // programmer's socket: both go into the operation's journal record.
    std::optional<journal::JobRef> Job;
    std::string BoardId;

    std::string PathOf(const char* file) const { return ProgramFolder + file; }
    journal::Origin JournalOrigin() const { return {ProgramFolder, ProgramName}; }
    std::string SharePathOf(const char* file) const {
        return (ShareFolder.empty() ? ProgramFolder : ShareFolder) + file;
    }
    // The product line named `productName` (blank padded), from the command's
    // catalog when there is one, else read from MCUType.mcu now.
    formats::Result<std::optional<formats::ProductLine>> FindProduct(
        std::string_view productName) const {
        if (products) return products->Find(productName);
        return formats::FindProduct(SharePathOf(formats::kMcuFileName), productName);
    }
};

}  // namespace operations
