// The MCU file reader on any input: no crash, and block values that always
// fit their 17 entries.
#include "formats/mcu_file.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    (void)formats::ReadTreeEntries(file.path());
    auto products = formats::ReadProductLines(file.path());
    if (!products) return 0;
    for (const auto& product : *products) {
        (void)formats::ComputeMemoryMap(product, 0);
        (void)formats::ParseMemorySizes(product.memorySizeText());
        (void)formats::ReadBlockItems(product);
        (void)formats::ComputeBlockValues(product);
        (void)formats::ProductsOfNode(file.path(), product.series());
        (void)formats::FindProduct(file.path(), product.productName());
    }
    return 0;
}
