/*
 * Runs base::ValidUtf8 over a table of byte strings and compares each result with the expected
 * bytes. Well-formed inputs must come back unchanged, while the broken ones cover surrogates,
 * overlong forms, values above U+10FFFF and characters cut short. Each result is then fed in
 * again, so a row checks both the conversion and its stability.
 */
#include "base/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The one rule for text that is not UTF-8: well-formed characters pass, every other
// byte becomes the character of its value (U+0080..U+00FF, two bytes).
TEST(ValidUtf8, WellFormedPassesAndEveryOtherByteBecomesItsCharacter) {
    // A stray byte from 80 to BF becomes C2 and itself; one from C0 to FF becomes C3 and itself
    // less 0x40, so ED A0 gives C3 AD C2 A0. Literals are split before "b" and "A" because both
    // are hex digits, which the escape in front would otherwise swallow.
    const struct {
        std::string in, out;
        const char* why;
    } cases[] = {
        {"", "", "empty"},
        {"SN-1 \"q\" \\ \t\x01\x7f", "SN-1 \"q\" \\ \t\x01\x7f", "ASCII, control codes included"},
        {"SN-\xc3\x9c\x31", "SN-\xc3\x9c\x31", "two bytes (U+00DC)"},
        {"\xe6\xb5\x8b\xe8\xaf\x95", "\xe6\xb5\x8b\xe8\xaf\x95", "three bytes"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "four bytes"},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf", "U+FFFF, U+10FFFF"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf", "U+D7FF, just below the surrogates"},
        {"a\xed\xa0\x80"
         "b",
         "a\xc3\xad\xc2\xa0\xc2\x80"
         "b",
         "encoded surrogate ED A0 80"},
        {"\xed\xbf\xbf", "\xc3\xad\xc2\xbf\xc2\xbf", "encoded low surrogate"},
        {"\xc0\xaf", "\xc3\x80\xc2\xaf", "overlong '/' (C0)"},
        {"\xc1\xbf", "\xc3\x81\xc2\xbf", "overlong (C1)"},
        {"\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf", "overlong in three bytes"},
        {"\xf0\x80\x80\xaf", "\xc3\xb0\xc2\x80\xc2\x80\xc2\xaf", "overlong in four bytes"},
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80", "above U+10FFFF"},
        {"\xf5\xff", "\xc3\xb5\xc3\xbf", "F5 and FF"},
        {"S\xff\xc3", "S\xc3\xbf\xc3\x83", "a lead byte at the end"},
        {"\xe6\xb5", "\xc3\xa6\xc2\xb5", "a character cut short"},
        {"\xe6\xb5"
         "A",
         "\xc3\xa6\xc2\xb5"
         "A",
         "cut short before ASCII"},
        {"\x80\xbf", "\xc2\x80\xc2\xbf", "continuation bytes alone"},
        {"\xc3\xc3\x9c", "\xc3\x83\xc3\x9c", "a lead byte before a whole character"},
    };
    for (const auto& c : cases) {
        const std::string out = base::ValidUtf8(c.in);
        EXPECT_EQ(out, c.out) << c.why;
        // Valid UTF-8 is a fixed point: the rule applied twice changes nothing.
        EXPECT_EQ(base::ValidUtf8(out), out) << c.why;
    }
}

}  // namespace
