/*
 * Reads and writes numbers and text in place in the fixed byte array, without checking that the
 * values make sense.
 */
#include "link/programmer_info.h"

namespace plink {

InfoRecord InfoRecord::Empty() {
    InfoRecord info;
    info.bytes.fill(0xFF);
    return info;
}

uint32_t InfoRecord::FileSize() const {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not
    // fit after shifting by 24.
    return static_cast<uint32_t>(bytes[kFileSize]) |
           static_cast<uint32_t>(bytes[kFileSize + 1]) << 8 |
           static_cast<uint32_t>(bytes[kFileSize + 2]) << 16 |
           static_cast<uint32_t>(bytes[kFileSize + 3]) << 24;
}

uint16_t InfoRecord::PageCount() const {
    return static_cast<uint16_t>(bytes[kPageCount] | bytes[kPageCount + 1] << 8);
}

void InfoRecord::SetFileSize(uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes[kFileSize + i] = static_cast<uint8_t>(size >> (8 * i));
}

void InfoRecord::SetPageCount(uint16_t count) {
    bytes[kPageCount] = static_cast<uint8_t>(count);
    bytes[kPageCount + 1] = static_cast<uint8_t>(count >> 8);
}

std::string InfoRecord::ProductText() const {
    std::string text;
    // An Empty() record has no zero byte, so the text runs through all 80 bytes from 9 to 88.
    for (size_t i = kProductNumber; i < kSize && bytes[i] != 0; ++i) {
        text += static_cast<char>(bytes[i]);
    }
    return text;
}

std::string InfoRecord::ModifyTime() const {
    return std::string(bytes.begin() + kModifyTime, bytes.begin() + kModifyTime + 12);
}

}  // namespace plink
