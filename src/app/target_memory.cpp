/*
 * Turns a product's MCU file entry into the flash blocks and areas of a simulated target. Both
 * TargetMemoryOf() overloads pad the product name to the field width before looking it up, one in
 * the file and one in the catalog, and MemoryOf() converts what they find.
 */
#include "app/target_memory.h"

#include "formats/mcu_file.h"

namespace app {

namespace {

sim::TargetMemory MemoryOf(const formats::Result<std::optional<formats::ProductLine>>& line) {
    sim::TargetMemory memory;
    // A failed lookup and an unlisted product both give empty memory.
    if (!line || !*line) return memory;
    if (auto items = formats::ReadBlockItems(**line)) {
        for (const auto& item : *items) memory.blocks.push_back({item.start, item.size});
    }
    const formats::MemoryMap map = formats::ComputeMemoryMap(**line, 0);
    // The end is exclusive: 0x100 to 0x300 gives size 0x200, and equal bounds give no area.
    if (map.dataFlashEnd > map.dataFlashStart)
        memory.areas.push_back({map.dataFlashStart, map.dataFlashEnd - map.dataFlashStart});
    if (map.userRomEnd > map.userRomStart)
        memory.areas.push_back({map.userRomStart, map.userRomEnd - map.userRomStart});
    return memory;
}

}  // namespace

sim::TargetMemory TargetMemoryOf(const std::string& mcuFile, const std::string& product) {
    return MemoryOf(
        formats::FindProduct(mcuFile, formats::PadField(product, formats::kProductNameWidth)));
}

sim::TargetMemory TargetMemoryOf(formats::ProductCatalog& products, const std::string& product) {
    return MemoryOf(products.Find(formats::PadField(product, formats::kProductNameWidth)));
}

}  // namespace app
