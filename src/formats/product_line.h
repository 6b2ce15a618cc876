#pragma once
// One product line of "MCUType.mcu": fixed columns, texts blank padded to
// their width. Fields of a line shorter than their columns come out shorter
// or empty.
//
//   0 ":"  1 type code  3-12 group  13-22 series  23-34 product name
//   35-42 memory size text ("128K" or "128K+8K")  43-44 item count (hex)
//   46... block items of 14 characters: name(2) _ size(4) _ start(5) _
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/result.h"

namespace formats {

inline constexpr size_t kGroupWidth = 10;
inline constexpr size_t kSeriesWidth = 10;
inline constexpr size_t kProductNameWidth = 12;
inline constexpr size_t kBlockValueCount = 17;
inline constexpr uint16_t kNoBlock = 0xFFFF;

struct ProductLine {
    std::string text;
    std::string file;  // where it was read, for messages
    uint64_t line = 0;

    char typeCode() const { return text.size() > 1 ? text[1] : ' '; }
    std::string_view group() const { return Column(3, kGroupWidth); }
    std::string_view series() const { return Column(13, kSeriesWidth); }
    std::string_view productName() const { return Column(23, kProductNameWidth); }
    std::string_view memorySizeText() const { return Column(35, 8); }
    std::string_view Column(size_t start, size_t width) const;
};

struct MemorySizes {
    uint32_t romSize = 0;                   // bytes
    std::optional<uint32_t> dataFlashSize;  // bytes; none without "+"
};

// "128K+8K": the decimal number before the first "K" times 1024 and, when a "+"
// stands after the first character, the number after it times 1024.
MemorySizes ParseMemorySizes(std::string_view text);

// Kilobytes in decimal from the start of text (leading blanks skipped, up to the
// first non-digit, none gives 0), in bytes; saturates instead of wrapping.
uint32_t KilobytesToBytes(std::string_view text);

struct MemoryMap {
    uint32_t dataFlashStart = 0;
    uint32_t dataFlashEnd = 0;  // first address after the area
    uint32_t userRomStart = 0;
    uint32_t userRomEnd = 0;
};

// The product's memory map. userRomStart is the start of its first user ROM
// block; a line without one keeps previousUserRomStart and gives the ROM size
// alone as userRomEnd.
MemoryMap ComputeMemoryMap(const ProductLine& product, uint32_t previousUserRomStart);

// The lowest address of the pages (numbers of 256-byte pages) that lies outside
// both the data flash and the user ROM of `map`; none when every page lies
// wholly inside one of them, or when the map is not known (both ends 0).
std::optional<uint32_t> FirstAddressOutside(const std::vector<uint16_t>& pages,
                                            const MemoryMap& map);

struct BlockItem {
    std::string name;         // two characters, "0A" or "03"
    std::string displayName;  // "Block A", "Block 3"
    std::string sizeText;     // 4 characters as written, "4K  "
    std::string startText;    // 5 hexadecimal digits as written
    uint32_t start = 0;
    uint32_t size = 0;         // bytes
    bool isDataFlash = false;  // the name's second character is a letter

    uint32_t end() const { return start + size; }
};

// "Block " and the name, or its second character alone when the first is "0".
std::string BlockDisplayName(std::string_view name);

// The items counted in columns 43-44. Fails when the count or a start address
// is not hexadecimal, or when the line holds fewer items than it counts.
Result<std::vector<BlockItem>> ReadBlockItems(const ProductLine& product);

// The 17 block values of the programmer's settings: the start pages of the data
// flash blocks in front of the first user ROM block and of that block, 0xFFFF in
// the rest. Fails when the items do not fit the 17 entries.
Result<std::array<uint16_t, kBlockValueCount>> ComputeBlockValues(const ProductLine& product);

}  // namespace formats
