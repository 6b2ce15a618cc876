#include <gtest/gtest.h>

#include <string>

#include "link/crc16.h"
#include "link/hex_text.h"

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

struct HexCase {
    const char* text;
    uint64_t value;
};

class ParseHexTextTest : public testing::TestWithParam<HexCase> {};

TEST_P(ParseHexTextTest, Parses) {
    EXPECT_EQ(plink::ParseHexText(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHexTextTest,
    testing::Values(HexCase{"  1fA", 0x1FA}, HexCase{"12 3", ~uint64_t{0}}, HexCase{"", 0},
                    HexCase{"   ", 0}, HexCase{"0", 0}, HexCase{"FFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFF},
                    HexCase{"abcdef", 0xABCDEF}, HexCase{"12G4", ~uint64_t{0}},
                    HexCase{"1122", 0x1122}, HexCase{"-1", ~uint64_t{0}},
                    // 17 digits: the first one falls off the top, as 64-bit arithmetic wraps.
                    HexCase{"10000000000000002", 2}));

}  // namespace
