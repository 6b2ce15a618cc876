// The firmware file reader on any input: no crash, and a file it accepts gives
// what the update programs: at least one page, every page whole (four digits of
// page number, 512 hexadecimal characters), in ascending order, inside the
// firmware memory, its bytes as its text spells them.
#include <cstdlib>

#include "formats/hex_digits.h"
#include "link/boot_protocol.h"
#include "memory_file.h"
#include "update/firmware_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    formats::Result<update::FirmwareFile> firmware = update::ReadFirmwareFile(file.path());
    if (!firmware) return 0;
    const std::string& text = firmware->pageText;
    if (firmware->pageCount == 0 || text.size() != firmware->pageCount * update::kPageTextSize)
        std::abort();
    for (const char c : text) {
        if (formats::HexValue(c) == formats::kNotHex) std::abort();
    }
    for (size_t i = 0; i < firmware->pageCount; ++i) {
        const uint16_t number = update::PageNumberAt(text, i);
        const uint32_t address = uint32_t{number} << 8;
        if (address < plink::kFirmwareStart || address >= plink::kFirmwareEnd) std::abort();
        if (i > 0 && number <= update::PageNumberAt(text, i - 1)) std::abort();
        const std::array<uint8_t, 256> bytes = update::PageBytesAt(text, i);
        const size_t at = i * update::kPageTextSize + 4;
        for (size_t b = 0; b < bytes.size(); ++b) {
            const int value =
                formats::HexValue(text[at + 2 * b]) * 16 + formats::HexValue(text[at + 2 * b + 1]);
            if (bytes[b] != value) std::abort();
        }
    }
    return 0;
}
