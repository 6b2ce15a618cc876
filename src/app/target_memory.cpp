#include "app/target_memory.h"

#include "formats/mcu_file.h"

namespace app {

sim::TargetMemory TargetMemoryOf(const std::string& mcuFile, const std::string& product) {
    sim::TargetMemory memory;
    auto line =
        formats::FindProduct(mcuFile, formats::PadField(product, formats::kProductNameWidth));
    if (!line || !*line) return memory;
    if (auto items = formats::ReadBlockItems(**line)) {
        for (const auto& item : *items) memory.blocks.push_back({item.start, item.size});
    }
    const formats::MemoryMap map = formats::ComputeMemoryMap(**line, 0);
    if (map.dataFlashEnd > map.dataFlashStart)
        memory.areas.push_back({map.dataFlashStart, map.dataFlashEnd - map.dataFlashStart});
    if (map.userRomEnd > map.userRomStart)
        memory.areas.push_back({map.userRomStart, map.userRomEnd - map.userRomStart});
    return memory;
}

}  // namespace app
