#pragma once
#include <cstddef>
#include <cstdint>

namespace plink {

// CRC-16/KERMIT: polynomial 0x1021, register from 0, input bits least significant
// first, the register bit-reversed at the end. Sent low byte first.
uint16_t CalcCrc16(const uint8_t* bytes, size_t length);

}  // namespace plink
