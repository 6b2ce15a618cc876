/*
 * Turns the fixed columns of a product line into a memory map, a list of block items and a table
 * of block values. Column cuts out the fields, and KilobytesToBytes converts the sizes for both
 * the map and the items. ComputeBlockValues works on the items that ReadBlockItems has checked and
 * passes on its error, while ComputeMemoryMap walks the text itself, ignores the item count and
 * reports no errors. FirstAddressOutside tests page numbers against such a map.
 */
#include "formats/product_line.h"

#include "base/hex_text.h"
#include "formats/hex_digits.h"

namespace formats {

namespace {
constexpr size_t kFirstItem = 46;
constexpr size_t kItemWidth = 14;
constexpr size_t kItemText = 13;  // the last column of an item is not read
constexpr uint32_t kMaxKilobytes = 0xFFFFFFFFu / 1024;

// Compares character codes: "0A" is data flash, "03" is not, and a name shorter than two
// characters never is.
bool IsDataFlashName(std::string_view name) {
    return name.size() > 1 && name[1] >= 'A';
}

Error LineError(const ProductLine& product, std::string what) {
    return Error{ErrorKind::kBadContent, product.file, product.line, std::move(what)};
}
}  // namespace

// The view points into `text`, so it must not outlive the product line or a change of its text.
// The check comes first because substr throws when start lies beyond the end.
std::string_view ProductLine::Column(size_t start, size_t width) const {
    if (start >= text.size()) return {};
    return std::string_view(text).substr(start, width);
}

uint32_t KilobytesToBytes(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    uint32_t kilobytes = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        kilobytes = kilobytes * 10 + static_cast<uint32_t>(text[i] - '0');
        // Checked after each digit, so the next multiplication by 10 starts from at most 4194303
        // and cannot wrap. The saturated result is 4294966272, the largest multiple of 1024 that
        // fits 32 bits.
        if (kilobytes > kMaxKilobytes) return kMaxKilobytes * 1024;
    }
    return kilobytes * 1024;
}

MemorySizes ParseMemorySizes(std::string_view text) {
    MemorySizes sizes;
    sizes.romSize = KilobytesToBytes(text);
    const size_t plus = text.find('+', 1);
    if (plus != std::string_view::npos)
        sizes.dataFlashSize = KilobytesToBytes(text.substr(plus + 1));
    return sizes;
}

MemoryMap ComputeMemoryMap(const ProductLine& product, uint32_t previousUserRomStart) {
    const MemorySizes sizes = ParseMemorySizes(product.memorySizeText());
    MemoryMap map;
    if (sizes.dataFlashSize) {
        // Column 54 is the start address of the first block item (46 + 8), so the data flash area
        // begins where that item does.
        map.dataFlashStart = static_cast<uint32_t>(base::ParseHexText(product.Column(54, 5)));
        map.dataFlashEnd = map.dataFlashStart + *sizes.dataFlashSize;
    }
    map.userRomStart = previousUserRomStart;
    map.userRomEnd = sizes.romSize;
    // Stops at the first item whose second character is a digit; data flash items and blank
    // columns are passed over.
    for (size_t at = kFirstItem; at + 1 < product.text.size(); at += kItemWidth) {
        const std::string_view name = product.Column(at, 2);
        if (name.size() == 2 && name[1] >= '0' && name[1] <= '9') {
            map.userRomStart = static_cast<uint32_t>(base::ParseHexText(product.Column(at + 8, 5)));
            map.userRomEnd = map.userRomStart + sizes.romSize;
            break;
        }
    }
    return map;
}

std::optional<uint32_t> FirstAddressOutside(const std::vector<uint16_t>& pages,
                                            const MemoryMap& map) {
    if (map.dataFlashEnd == 0 && map.userRomEnd == 0) return std::nullopt;
    std::optional<uint32_t> first;
    for (uint16_t page : pages) {
        const uint64_t begin = uint64_t{page} * 256;
        const uint64_t end = begin + 256;
        uint64_t outside = begin;
        bool inside = false;
        for (auto [start, stop] : {std::pair{map.dataFlashStart, map.dataFlashEnd},
                                   std::pair{map.userRomStart, map.userRomEnd}}) {
            if (stop <= start || begin < start || begin >= stop) continue;
            if (end <= stop) inside = true;
            // A page that begins in an area but runs past its end is first outside at that end:
            // with an area 0 to 0x180, page 1 (0x100 to 0x200) gives 0x180.
            outside = stop;
        }
        if (!inside && (!first || outside < *first)) first = static_cast<uint32_t>(outside);
    }
    return first;
}

std::string BlockDisplayName(std::string_view name) {
    if (name.size() > 1 && name[0] == '0') return "Block " + std::string(name.substr(1));
    return "Block " + std::string(name);
}

Result<std::vector<BlockItem>> ReadBlockItems(const ProductLine& product) {
    const std::string_view countText = product.Column(43, 2);
    if (!IsHexText(countText))
        return LineError(
            product, "the block item count \"" + std::string(countText) + "\" is not hexadecimal");
    const auto count = static_cast<size_t>(base::ParseHexText(countText));
    std::vector<BlockItem> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kFirstItem + i * kItemWidth;
        // The last item may lack its unread final column, so a line with two items needs 46 + 14 +
        // 13 = 73 characters.
        if (at + kItemText > product.text.size()) {
            return LineError(product, "the line holds " + std::to_string(i) +
                                          " block items, its count says " + std::to_string(count));
        }
        BlockItem item;
        item.name = product.Column(at, 2);
        item.displayName = BlockDisplayName(item.name);
        item.sizeText = product.Column(at + 3, 4);
        item.startText = product.Column(at + 8, 5);
        if (!IsHexText(item.startText)) {
            return LineError(product, "block item " + std::to_string(i + 1) + ": start address \"" +
                                          item.startText + "\" is not hexadecimal");
        }
        item.start = static_cast<uint32_t>(base::ParseHexText(item.startText));
        item.size = KilobytesToBytes(item.sizeText);
        item.isDataFlash = IsDataFlashName(item.name);
        items.push_back(std::move(item));
    }
    return items;
}

Result<std::array<uint16_t, kBlockValueCount>> ComputeBlockValues(const ProductLine& product) {
    Result<std::vector<BlockItem>> items = ReadBlockItems(product);
    if (!items) return items.error();
    std::array<uint16_t, kBlockValueCount> values;
    values.fill(kNoBlock);
    size_t used = 0;
    // The walk ends at the first user ROM block, or with the last counted item
    // when every item is a data flash block.
    for (const BlockItem& item : *items) {
        // Tested before storing, so 17 entries may be filled and only an 18th item is refused.
        if (used == kBlockValueCount) {
            return LineError(product,
                             "more than " + std::to_string(kBlockValueCount - 1) +
                                 " data flash blocks stand before the first user ROM block");
        }
        // The first three of the five address digits are the address divided by 256: "01000" gives
        // page 0x010.
        values[used++] = static_cast<uint16_t>(
            base::ParseHexText(std::string_view(item.startText).substr(0, 3)));
        // Leaves after storing, so the first user ROM block is the last entry used.
        if (!item.isDataFlash) break;
    }
    return values;
}

}  // namespace formats
