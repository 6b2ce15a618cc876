#include "formats/hex_view_line.h"

#include <cstdio>

namespace formats {

std::string FormatHexViewLine(uint32_t lineAddress, std::span<const uint8_t, 16> bytes,
                              uint32_t readStart, uint32_t readEnd) {
    char text[kHexViewLineLength + 8];
    int at = std::snprintf(text, sizeof text, "0x%05X", lineAddress & 0xFFFFFu);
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

}  // namespace formats
