// kvz's --json values and their layout.
#include "cli/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cli::Json;

// A byte that is no part of valid UTF-8 becomes the character of its value: the encoded surrogate
// ED A0 80 comes out as C3 AD, C2 A0, C2 80, and a lone FF as C3 BF.
TEST(KvzJson, TextsFollowTheOneRuleAndAreDumpedAsUtf8) {
    const struct {
        std::string text, dumped;
    } cases[] = {
        {"SN-\xc3\x9c"
         "1",
         "\"SN-\xc3\x9c"
         "1\""},
        {"a\xed\xa0\x80", "\"a\xc3\xad\xc2\xa0\xc2\x80\""},
        {"S\xff", "\"S\xc3\xbf\""},
        {"q\"b\\\t\x1b", "\"q\\\"b\\\\\\t\\u001b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::Dump(cli::Text(c.text)), c.dumped) << c.text;
    // Field() drops the padding blanks, and a field of blanks alone stays an empty string; getting
    // null for an empty text takes TextOrNull().
    EXPECT_EQ(cli::Dump(cli::Field("blinky          ")), "\"blinky\"");
    EXPECT_EQ(cli::Dump(cli::Field("                ")), "\"\"");
    EXPECT_EQ(cli::Dump(cli::TextOrNull("")), "null");
    // A text that did not go through Text() is refused rather than printed broken.
    EXPECT_THROW(cli::Dump(Json(std::string("\xed\xa0\x80"))), Json::exception);
}

TEST(KvzJson, ObjectsOnOneLineTheTopArrayAndLongArraysOneItemALine) {
    EXPECT_EQ(cli::Dump({{"sn", "1"}, {"opened", true}, {"size", nullptr}, {"pages", 258}}),
              "{\"sn\": \"1\", \"opened\": true, \"size\": null, \"pages\": 258}");
    EXPECT_EQ(cli::Dump(Json::array()), "[]");
    EXPECT_EQ(cli::Dump(Json::array({Json{{"sn", "1"}}, Json{{"sn", "2"}}})),
              "[\n {\"sn\": \"1\"},\n {\"sn\": \"2\"}\n]");
    EXPECT_EQ(cli::Dump({{"series", {"OV10A", "OV10D"}}, {"exit", 0}}),
              "{\"series\": [\"OV10A\", \"OV10D\"], \"exit\": 0}");
    // Eighty characters make the array too long for one line, so its items go on lines of their
    // own, while the short series array above stays inline.
    const std::string long_text(80, 'x');
    EXPECT_EQ(cli::Dump({{"report", {long_text, "y"}}}),
              "{\"report\": [\n  \"" + long_text + "\",\n  \"y\"\n]}");
}

}  // namespace
