#pragma once
// A line of the Read dialog's hex view: 16 bytes of target memory at a line
// address, with the checksum of the S2 record those bytes would make. The
// S-record writer builds its records from these lines.
//
//   "0x" + 5 digits of the line address, 16 fields of " XX" (or 3 blanks for a
//   byte outside the read range), 3 blanks, 2 digits of checksum: 60 characters.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

inline constexpr size_t kHexViewLineLength = 60;

// lineAddress is a multiple of 16; bytes holds the 16 bytes from it on; only the
// bytes whose address lies in [readStart, readEnd] are shown and summed.
std::string FormatHexViewLine(uint32_t lineAddress, std::span<const uint8_t, 16> bytes,
                              uint32_t readStart, uint32_t readEnd);

// What a hex view line shows: its address and the bytes of its fields that are
// not blank, which must stand together.
struct HexViewBytes {
    uint32_t address = 0;
    std::vector<uint8_t> shown;
    size_t firstShown = 0;  // offset within the line of the first byte shown
};

// Reads a line back; returns what is wrong with it (not 60 characters in the
// layout above, no byte shown, a gap between bytes, a checksum that does not
// match), or an empty text.
std::string ParseHexViewLine(std::string_view line, HexViewBytes& view);

}  // namespace formats
