#pragma once
// The settings that go with a target product: product, 7-byte ID code and power
// code, as the Single Operation dialog, its ID and power dialogs and `kvz set` /
// `kvz config` read, check and store them.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/ini_file.h"

#include "formats/product_line.h"
#include "formats/result.h"
#include "link/programmer_info.h"

namespace base {
class Operator;
}
namespace operations {
struct ConsoleState;
}
namespace ui {
class Host;
}

namespace operations {

using IdBytes = std::array<uint8_t, 7>;

using plink::kPower3V;
using plink::kPower5V;
using plink::kPowerNone;

// The console setting behind the ID Setting dialog's string input.
inline constexpr const char* kDefaultIdStringKey = "Default ID string";
inline constexpr const char* kDefaultIdString = "PQBloom";
inline constexpr const char* kDefaultIdText = "FFFFFFFFFFFFFF";
inline constexpr const char* kNotSelect = "Not select";

// "Output 3.0V", "Output 5.0V" or "Do not output".
const char* PowerText(uint8_t code);
// The INI form: "30", "50", or "00" for any other code.
const char* PowerIniText(uint8_t code);
// A power code as the console uses it: 0x30 and 0x50 stay, anything else is no output.
uint8_t KnownPowerCode(uint8_t code);
// The INI "Power set" value as a power code.
uint8_t PowerCodeFromIni(std::string_view value);

// 14 upper-case hexadecimal digits, ID byte 0 first.
std::string IdText(const IdBytes& id);
// The INI "ID code" text read the way the console always has: pair k gives byte
// k through ParseHexText (a missing pair reads as 0, a bad one as 0xFF).
IdBytes IdFromIniText(std::string_view text);

// What the ID Setting dialog makes of its input.
enum class IdVerdict {
    Empty,      // "You haven't input ID yet!"
    NotHex,     // "Please input with HEX format!"
    OddDigits,  // "Please input with completed byte!"
    TooLong,    // more than 7 bytes (a string of multi-byte characters)
    Short,      // fewer than 7 bytes: ask before filling the higher bytes with 0xFF
    Complete,
};
struct IdInput {
    IdVerdict verdict = IdVerdict::Empty;
    IdBytes bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // filled from the end
    std::string text;                                         // the 14 digits for INI "ID code"
};
// `input` as hexadecimal digits, or with `asString` as one byte per character.
IdInput ParseIdInput(std::string_view input, bool asString);

// Messages of the ID input.
inline constexpr const char* kShortIdQuestion =
    "Input ID < 7 bytes.\nUse 0xFF to fill higher bytes?";
inline constexpr const char* kIdTooLong =
    "The ID code has 7 bytes: please input at most 7 characters!";

// Puts a product into the settings part: type code, product name, block values.
// Fails, changing nothing, when the line's block items do not give block values.
formats::Status ApplyProduct(plink::InfoRecord& record, const formats::ProductLine& product);

// The product name field (bytes 9-20) up to its first 0 byte; empty when the
// record names no product (byte 9 is 0xFF).
std::string RecordProductName(const plink::InfoRecord& record);
bool RecordHasProduct(const plink::InfoRecord& record);
IdBytes RecordId(const plink::InfoRecord& record);
void SetRecordId(plink::InfoRecord& record, const IdBytes& id);

// The on-line settings of the INI file ("Programmer information").
struct OnlineSettings {
    std::string product;  // "Product number" as written
    std::string idText;   // "ID code" as written
    std::string power;    // "Power set" as written
};
OnlineSettings ReadOnlineSettings(const ConsoleState& state);
// True when a product name (trailing blanks ignored) means no product.
bool IsNotSelect(std::string_view product);
// The default ID string setting, at most 7 characters are used.
std::string DefaultIdString(const ConsoleState& state);

inline constexpr const char* kCanNotSaveSettings = "Can not save the settings!";

// Stores console settings in one locked change of the settings file. When another
// program holds its lock longer than kProfileLockPatience, an ERROR box says so and
// names the file; any other failure leaves the file as it was, silently, as a
// read-only settings file always has.
bool StoreSettings(ui::Host& host, const std::string& settingsPath,
                   std::span<const base::ProfileEntry> entries);
bool StoreSetting(ui::Host& host, const std::string& settingsPath, std::string_view section,
                  std::string_view key, std::string_view value);

// Reports a failed read of "MCUType.mcu": "Can not find MCU file!" when it can
// not be opened, otherwise what is wrong in it and where.
void ShowMcuError(base::Operator& op, const formats::Error& error);

}  // namespace operations
