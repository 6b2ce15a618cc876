// The power output limits: values judged as the report shows them, the default
// limits at their edges, and limits given as text.
#include <gtest/gtest.h>

#include "selftest/power_limits.h"
#include "selftest/texts.h"

namespace {

using selftest::PowerState;

TEST(PowerLimits, EveryByteIsJudgedByTheValueItsTextShows) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int byte = 0; byte <= 255; ++byte) {
        const auto reply = static_cast<uint8_t>(byte);
        EXPECT_EQ(selftest::CentivoltText(selftest::Centivolts(reply)) + "V",
                  selftest::VoltageText(reply))
            << byte;
    }
}

TEST(PowerLimits, TheDefaultsAtTheirEdges) {
    const selftest::PowerLimits limits;
    struct Case {
        PowerState state;
        uint8_t reply;
        const char* shown;
        bool within;
    };
    // Limits are inclusive, and neighbouring bytes pin each edge: 0x8D shows 2.68V and fails, 0x8E
    // shows 2.70V and passes. The 5 V output has no upper limit, so even the largest byte, 0xFF,
    // passes.
    const Case cases[] = {
        {PowerState::Output3V, 0x8D, "2.68V", false}, {PowerState::Output3V, 0x8E, "2.70V", true},
        {PowerState::Output3V, 0xAD, "3.29V", true},  {PowerState::Output3V, 0xAE, "3.31V", false},
        {PowerState::Output3V, 0x00, "0.00V", false}, {PowerState::Output5V, 0xEC, "4.49V", false},
        {PowerState::Output5V, 0xED, "4.51V", true},  {PowerState::Output5V, 0xFF, "4.85V", true},
        {PowerState::Output5V, 0x00, "0.00V", false}, {PowerState::NoOutput, 0x00, "0.00V", true},
        {PowerState::NoOutput, 0x10, "0.30V", true},  {PowerState::NoOutput, 0x11, "0.32V", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selftest::VoltageText(c.reply), c.shown);
        EXPECT_EQ(selftest::WithinLimit(limits[c.state], c.reply), c.within) << c.shown;
    }
    EXPECT_EQ(selftest::LimitText(limits[PowerState::Output3V]), "2.70 to 3.30 V");
    EXPECT_EQ(selftest::LimitText(limits[PowerState::Output5V]), "at least 4.50 V");
    EXPECT_EQ(selftest::LimitText(limits[PowerState::NoOutput]), "at most 0.30 V");
    // A limit with neither bound set accepts everything and has wording of its own.
    EXPECT_EQ(selftest::LimitText({}), "any value");
    EXPECT_EQ(selftest::ChineseLimitText(limits[PowerState::Output3V]), "2.70V ~ 3.30V");
    EXPECT_EQ(selftest::ChineseLimitText(limits[PowerState::Output5V]), "不低于4.50V");
    EXPECT_EQ(selftest::ChineseLimitText(limits[PowerState::NoOutput]), "不高于0.30V");
    EXPECT_EQ(selftest::ChineseLimitText({}), "不限");
}

TEST(PowerLimits, VoltsAreReadWithAtMostTwoDecimals) {
    // A single decimal means tenths, so "4.5" is 450 and not 405 or 45. Leading zeros are
    // accepted.
    const std::pair<const char*, int> good[] = {{"0", 0},    {"4.5", 450},  {"2.70", 270},
                                                {"0.3", 30}, {"3.05", 305}, {"99.99", 9999},
                                                {"03", 300}};
    for (const auto& [text, centivolts] : good) {
        // No good case expects -1, so a parser that returned true without storing a value would be
        // caught.
        int value = -1;
        EXPECT_TRUE(selftest::ParseVolts(text, value)) << text;
        EXPECT_EQ(value, centivolts) << text;
    }
    // A point needs digits on both sides, and signs, spaces, exponents and a decimal comma are
    // refused. A third decimal is refused rather than rounded, and "100" lies just past the
    // largest accepted value, 99.99.
    for (const char* text :
         {"", ".5", "3.", "3,3", "-1", "+1", "4.505", "100", "1e1", " 3", "3 ", "1.2.3", "none"}) {
        int value = -1;
        EXPECT_FALSE(selftest::ParseVolts(text, value)) << text;
    }
}

}  // namespace
