/*
 * Checks one S-record line and splits it into type, address and data. ParseSRecordLine returns an
 * empty string on success and otherwise the fault in words; it tests the length before the digits
 * and the digits before the checksum, since each step relies on the one before.
 */
#include "formats/srecord_line.h"

#include <cstdio>

#include "base/hex_text.h"
#include "formats/hex_digits.h"

namespace formats {

namespace {
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}
}  // namespace

// The width of the address field in bytes; 0 marks a type that is not accepted, '4' among them.
int AddressBytes(char type) {
    switch (type) {
        case '0':
        case '1':
        case '5':
        case '9':
            return 2;
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        default:
            return 0;
    }
}

std::string ParseSRecordLine(std::string_view line, SRecord& record) {
    if (line.empty()) return "the line is empty";
    if (line[0] != 'S') return "the line is not an S-record (it does not start with \"S\")";
    if (line.size() < 4) return "the record is too short for its type and byte count";
    const int addressBytes = AddressBytes(line[1]);
    if (addressBytes == 0)
        return "record type \"" + std::string(line.substr(1, 1)) + "\" is not known";
    const std::string_view countText = line.substr(2, 2);
    if (!IsHexText(countText))
        return "the byte count \"" + std::string(countText) + "\" is not hexadecimal";
    const auto count = static_cast<size_t>(base::ParseHexText(countText));
    const size_t digits = line.size() - 4;
    // The length must match exactly, so even a trailing blank or carriage return is refused. It
    // also makes the number of digits even, which keeps line[i + 1] below within the line.
    if (digits != 2 * count) {
        return "the byte count " + Hex2(static_cast<unsigned>(count)) + " announces " +
               std::to_string(2 * count) + " characters after it, the line has " +
               std::to_string(digits);
    }
    // The count covers the address, the data and one checksum byte.
    if (count < static_cast<size_t>(addressBytes) + 1) {
        return "the byte count " + Hex2(static_cast<unsigned>(count)) + " is too small for an S" +
               std::string(1, line[1]) + " record";
    }
    unsigned sum = 0;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int high = HexValue(line[i]);
        const int low = HexValue(line[i + 1]);
        if (high == kNotHex || low == kNotHex) {
            return "character " + std::to_string(high == kNotHex ? i : i + 1) +
                   " is not a hexadecimal digit";
        }
        sum += static_cast<unsigned>(high * 16 + low);
    }
    // Count, address, data and checksum must add up to 0xFF in the low byte: "S9030000FC" gives 03
    // + 00 + 00 + FC = FF.
    if ((sum & 0xFFu) != 0xFFu) {
        const unsigned given =
            static_cast<unsigned>(base::ParseHexText(line.substr(line.size() - 2)));
        // Takes the given checksum back out of the sum: with FB in that record the sum is FE, and
        // FB + FF - FE = FC.
        const unsigned expected = (given + 0xFFu - (sum & 0xFFu)) & 0xFFu;
        return "checksum " + Hex2(given) + " does not match the record, which gives " +
               Hex2(expected);
    }
    const auto addressDigits = static_cast<size_t>(2 * addressBytes);
    // The record is written only after every check, so a refused line leaves it unchanged. Its
    // data stay hexadecimal text: "S1051000AABB85" gives address 0x1000 and "AABB".
    record.type = line[1];
    record.address = static_cast<uint32_t>(base::ParseHexText(line.substr(4, addressDigits)));
    record.data = line.substr(4 + addressDigits, line.size() - 4 - addressDigits - 2);
    return {};
}

}  // namespace formats
