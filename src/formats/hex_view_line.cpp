/*
 * Turns 16 bytes of memory into one 60-character text line and reads such a line back. Both
 * directions build the same running sum from a fixed count, the address bytes and the shown bytes
 * only, so a change to the layout or the sum in one must be matched in the other.
 */
#include "formats/hex_view_line.h"

#include <cstdio>

#include "base/hex_text.h"
#include "formats/hex_digits.h"

namespace formats {

std::string FormatHexViewLine(uint32_t lineAddress, std::span<const uint8_t, 16> bytes,
                              uint32_t readStart, uint32_t readEnd) {
    char text[kHexViewLineLength + 8];
    int at = std::snprintf(text, sizeof text, "0x%05X", lineAddress & 0xFFFFFu);
    // 0x14 is the S2 byte count (3 address, 16 data, 1 checksum) and stays so when fields are
    // blank. At address 0x00010 with sixteen FF bytes the sum is 0x1014, so the checksum is FF -
    // 14 = EB.
    unsigned sum =
        0x14u + (lineAddress >> 16 & 0xFFu) + (lineAddress >> 8 & 0xFFu) + (lineAddress & 0xFFu);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t address = lineAddress + i;
        if (address >= readStart && address <= readEnd) {
            at +=
                std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " %02X", bytes[i]);
            sum += bytes[i];
        } else {
            at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "   ");
        }
    }
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "   %02X",
                  0xFFu - (sum & 0xFFu));
    return text;
}

std::string ParseHexViewLine(std::string_view line, HexViewBytes& view) {
    view = HexViewBytes{};
    // The length is tested first, which keeps every later substr within the line.
    if (line.size() != kHexViewLineLength || line.substr(0, 2) != "0x" ||
        !IsHexText(line.substr(2, 5)) || line.substr(55, 3) != "   " ||
        !IsHexText(line.substr(58, 2))) {
        return "not a hex view line";
    }
    view.address = static_cast<uint32_t>(base::ParseHexText(line.substr(2, 5)));
    unsigned sum =
        0x14u + (view.address >> 16) + (view.address >> 8 & 0xFFu) + (view.address & 0xFFu);
    bool gapAfterShown = false;
    for (size_t i = 0; i < 16; ++i) {
        const std::string_view field = line.substr(7 + 3 * i, 3);
        if (field == "   ") {
            // Blanks before the first byte or after the last are accepted; a byte following a
            // later blank is refused below.
            gapAfterShown = gapAfterShown || !view.shown.empty();
            continue;
        }
        if (field[0] != ' ' || !IsHexText(field.substr(1)) || gapAfterShown)
            return "not a hex view line";
        if (view.shown.empty()) view.firstShown = i;
        const auto byte = static_cast<uint8_t>(HexValue(field[1]) * 16 + HexValue(field[2]));
        view.shown.push_back(byte);
        sum += byte;
    }
    if (view.shown.empty()) return "the hex view line shows no byte";
    // On this failure view stays filled in.
    if (base::ParseHexText(line.substr(58, 2)) != 0xFFu - (sum & 0xFFu)) {
        return "the hex view line's checksum does not match its bytes";
    }
    return {};
}

}  // namespace formats
