#include <gtest/gtest.h>

#include <string>

#include "link/crc16.h"

namespace {

TEST(CalcCrc16, CheckValueAndEmptyInput) {
    const std::string digits = "123456789";
    EXPECT_EQ(plink::CalcCrc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
              0x2189);
    EXPECT_EQ(plink::CalcCrc16(nullptr, 0), 0);
    const uint8_t zero = 0x00;
    const uint8_t one = 0x01;
    // A single byte must change the register: catches a loop that never runs.
    EXPECT_EQ(plink::CalcCrc16(&zero, 1), 0x0000);
    EXPECT_EQ(plink::CalcCrc16(&one, 1), 0x1189);
}

}  // namespace
