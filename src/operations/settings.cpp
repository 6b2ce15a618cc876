/*
 * Converts the programmer's settings between their forms: power codes, ID bytes and product data
 * as held in an InfoRecord, as INI text and as shown to the operator. Reading is tolerant, with
 * unknown power values falling back to no output, while typed IDs get a verdict before they are
 * used. The on-line settings are read from the INI file under the state's path, and the store
 * functions write through ChangeProfile and report a busy file to the operator.
 */
#include "operations/settings.h"

#include <algorithm>
#include <cstdio>

#include "base/hex_text.h"
#include "base/ini_file.h"
#include "base/operator.h"
#include "formats/mcu_file.h"
#include "operations/console_state.h"
#include "ui/host.h"

namespace operations {

using plink::InfoRecord;

const char* PowerText(uint8_t code) {
    switch (code) {
        case kPower3V:
            return "Output 3.0V";
        case kPower5V:
            return "Output 5.0V";
        default:
            return "Do not output";
    }
}

// PowerCodeFromIni parses this text as hex, so a new code needs a text here that parses back to
// it, and a place in KnownPowerCode, or it is read back as no output.
const char* PowerIniText(uint8_t code) {
    switch (code) {
        case kPower3V:
            return "30";
        case kPower5V:
            return "50";
        default:
            return "00";
    }
}

uint8_t KnownPowerCode(uint8_t code) {
    return code == kPower3V || code == kPower5V ? code : kPowerNone;
}

uint8_t PowerCodeFromIni(std::string_view value) {
    // Only the two output codes mean output. Any other value is shown as "Do not
    // output", so that is also what the programmer must be told.
    return KnownPowerCode(static_cast<uint8_t>(base::ParseHexText(value)));
}

std::string IdText(const IdBytes& id) {
    std::string text;
    // Two hex digits and the terminating zero.
    char pair[3];
    for (uint8_t byte : id) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

IdBytes IdFromIniText(std::string_view text) {
    IdBytes id{};
    for (size_t k = 0; k < id.size(); ++k) {
        // The test keeps substr from throwing when the text is shorter than the ID; such bytes are
        // parsed from an empty view. Pairs fill from the front, so "0102" puts 0x01 in byte 0 and
        // 0x02 in byte 1, and characters beyond the last byte are ignored.
        const std::string_view pair =
            2 * k < text.size() ? text.substr(2 * k, 2) : std::string_view();
        id[k] = static_cast<uint8_t>(base::ParseHexText(pair));
    }
    return id;
}

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // Only a to f need changing, since ParseIdInput has already refused anything but hex
        // digits.
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The last 14 characters of the default ID text followed by `digits`.
std::string Last14(const std::string& digits) {
    // The default text pads on the left: four digits keep the ten characters before them. The
    // joined text must have at least 14 characters, or the subtraction wraps and substr throws.
    const std::string all = kDefaultIdText + digits;
    return all.substr(all.size() - 14);
}

}  // namespace

// A short input is aligned to the end of the ID, and the bytes before it keep the values IdInput
// starts with. On TooLong, NotHex or OddDigits the function returns before filling bytes or text,
// so those are usable only with Short or Complete.
IdInput ParseIdInput(std::string_view input, bool asString) {
    IdInput result;
    const size_t n = input.size();
    if (n == 0) return result;
    if (asString) {
        if (n > result.bytes.size()) {
            result.verdict = IdVerdict::TooLong;
            return result;
        }
        std::string digits;
        char pair[3];
        for (size_t i = 0; i < n; ++i) {
            const auto code = static_cast<uint8_t>(input[i]);
            // With "AB" n is 2, so 0x41 goes to byte 5 and 0x42 to byte 6, and the text ends in
            // "4142".
            result.bytes[7 - n + i] = code;
            std::snprintf(pair, sizeof pair, "%02X", code);
            digits += pair;
        }
        result.text = Last14(digits);
        result.verdict = n == 7 ? IdVerdict::Complete : IdVerdict::Short;
        return result;
    }
    // Every character must be a digit: a blank would otherwise become a byte of 0
    // that the operator never typed.
    for (char c : input) {
        if (!IsHexDigit(c)) {
            result.verdict = IdVerdict::NotHex;
            return result;
        }
    }
    // Tested before the length, so 15 digits are reported as OddDigits and 16 as TooLong.
    if (n % 2 != 0) {
        result.verdict = IdVerdict::OddDigits;
        return result;
    }
    if (n > 14) {
        result.verdict = IdVerdict::TooLong;
        return result;
    }
    // Works back from the last pair: for "1234", k = 1 puts 0x34 in byte 6 and k = 2 puts 0x12 in
    // byte 5.
    for (size_t k = 1; k <= n / 2; ++k) {
        result.bytes[7 - k] = static_cast<uint8_t>(base::ParseHexText(input.substr(n - 2 * k, 2)));
    }
    result.text = Last14(Upper(input));
    result.verdict = n == 14 ? IdVerdict::Complete : IdVerdict::Short;
    return result;
}

formats::Status ApplyProduct(InfoRecord& record, const formats::ProductLine& product) {
    // Computed before the record is touched, so a product whose values fail leaves the record as
    // it was.
    auto values = formats::ComputeBlockValues(product);
    if (!values) return values.error();
    record.bytes[InfoRecord::kTypeCode] = static_cast<uint8_t>(product.typeCode());
    const std::string name = formats::PadField(product.productName(), formats::kProductNameWidth);
    std::copy(name.begin(), name.end(), record.bytes.begin() + InfoRecord::kProductNumber);
    for (size_t i = 0; i < values->size(); ++i) {
        // Each value is stored low byte first: 0x1234 becomes 0x34, 0x12.
        record.bytes[InfoRecord::kBlockValues + 2 * i] = static_cast<uint8_t>((*values)[i]);
        record.bytes[InfoRecord::kBlockValues + 2 * i + 1] =
            static_cast<uint8_t>((*values)[i] >> 8);
    }
    return formats::Ok();
}

bool RecordHasProduct(const InfoRecord& record) {
    // A first name byte of 0xFF marks a record with no product set.
    return record.bytes[InfoRecord::kProductNumber] != 0xFF;
}

std::string RecordProductName(const InfoRecord& record) {
    if (!RecordHasProduct(record)) return "";
    std::string name;
    for (size_t i = 0; i < formats::kProductNameWidth; ++i) {
        const uint8_t c = record.bytes[InfoRecord::kProductNumber + i];
        // The name ends at a zero or at the full field width; trailing blanks are not removed
        // here.
        if (c == 0) break;
        name += static_cast<char>(c);
    }
    return name;
}

IdBytes RecordId(const InfoRecord& record) {
    IdBytes id;
    std::copy_n(record.bytes.begin() + InfoRecord::kIdCode, id.size(), id.begin());
    return id;
}

void SetRecordId(InfoRecord& record, const IdBytes& id) {
    std::copy(id.begin(), id.end(), record.bytes.begin() + InfoRecord::kIdCode);
}

OnlineSettings ReadOnlineSettings(const ConsoleState& state) {
    const std::string ini = state.PathOf(kSettingsFile);
    OnlineSettings s;
    s.product = base::GetProfileString(ini, kProgrammerSection, kProductNumber);
    s.idText = base::GetProfileString(ini, kProgrammerSection, kIdCodeKey);
    s.power = base::GetProfileString(ini, kProgrammerSection, kPowerSet);
    return s;
}

bool IsNotSelect(std::string_view product) {
    // Trailing blanks are ignored in the comparison, and a text of blanks alone is compared as
    // empty.
    const size_t end = product.find_last_not_of(' ');
    return product.substr(0, end == std::string_view::npos ? 0 : end + 1) == kNotSelect;
}

std::string DefaultIdString(const ConsoleState& state) {
    return base::GetProfileString(state.PathOf(kSettingsFile), kProgrammerSection,
                                  kDefaultIdStringKey, kDefaultIdString);
}

bool StoreSettings(ui::Host& host, const std::string& settingsPath,
                   std::span<const base::ProfileEntry> entries) {
    std::string why;
    bool busy = false;
    if (base::ChangeProfile(settingsPath, host.clock(), entries, &why, &busy)) return true;
    // Only a busy file brings up the message; after any other failure the false result is all the
    // caller gets.
    if (busy) host.MessageBox(base::ErrorBox(std::string(kCanNotSaveSettings) + "\n" + why));
    return false;
}

bool StoreSetting(ui::Host& host, const std::string& settingsPath, std::string_view section,
                  std::string_view key, std::string_view value) {
    const base::ProfileEntry entry{std::string(section), std::string(key), std::string(value)};
    // The span points at the local entry, which lives until StoreSettings returns.
    return StoreSettings(host, settingsPath, std::span(&entry, 1));
}

void ShowMcuError(base::Operator& op, const formats::Error& error) {
    op.MessageBox(base::ErrorBox(error.kind == formats::ErrorKind::kCannotOpen
                                     ? "Can not find MCU file!"
                                     : "MCU file error: " + error.Message()));
}

}  // namespace operations
