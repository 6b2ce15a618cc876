#pragma once
// The flash of a simulated target, as MCUType.mcu describes its product: what the
// station's virtual programmers erase, program and read.
#include <string>

#include "formats/mcu_file.h"
#include "sim/virtual_programmer.h"

namespace app {

// The blocks and the memory areas (data flash, user ROM) of `product` in the
// MCUType.mcu file at `mcuFile`; none when the file does not list it.
sim::TargetMemory TargetMemoryOf(const std::string& mcuFile, const std::string& product);
// The same from a catalog read once.
sim::TargetMemory TargetMemoryOf(formats::ProductCatalog& products, const std::string& product);

}  // namespace app
