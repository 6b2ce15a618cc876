/*
 * Runs a table of texts through ParseHexText and compares each result, printing the text on a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "base/hex_text.h"

namespace {

struct HexCase {
    const char* text;
    uint64_t value;
};

class ParseHexTextTest : public testing::TestWithParam<HexCase> {};

TEST_P(ParseHexTextTest, Parses) {
    EXPECT_EQ(base::ParseHexText(GetParam().text), GetParam().value) << GetParam().text;
}

// Leading blanks are skipped and blank text gives 0, but a blank between digits, a G or a minus
// sign gives all ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHexTextTest,
    testing::Values(HexCase{"  1fA", 0x1FA}, HexCase{"12 3", ~uint64_t{0}}, HexCase{"", 0},
                    HexCase{"   ", 0}, HexCase{"0", 0}, HexCase{"FFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFF},
                    HexCase{"abcdef", 0xABCDEF}, HexCase{"12G4", ~uint64_t{0}},
                    HexCase{"1122", 0x1122}, HexCase{"-1", ~uint64_t{0}},
                    // 17 digits: the first one falls off the top, as 64-bit arithmetic wraps.
                    HexCase{"10000000000000002", 2}));

}  // namespace
