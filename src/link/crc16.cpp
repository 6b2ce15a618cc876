/*
 * Computes a CRC bit by bit in a shift register, without a table; empty input gives 0.
 */
#include "link/crc16.h"

namespace plink {

uint16_t CalcCrc16(const uint8_t* bytes, size_t length) {
    uint16_t reg = 0;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool in = ((bytes[i] >> bit) & 1) != 0;
            // Taken before the shift, which pushes this bit out.
            const bool top = (reg & 0x8000) != 0;
            reg = static_cast<uint16_t>(reg << 1);
            if (in != top) reg ^= 0x1021;
        }
    }
    uint16_t reversed = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Mirrors the register: 0x0001 becomes 0x8000.
        if (reg & (1u << bit)) reversed |= static_cast<uint16_t>(1u << (15 - bit));
    }
    return reversed;
}

}  // namespace plink
