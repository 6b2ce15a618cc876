// The one error convention: a value or an Error, and the Error's message.
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Result, ErrorMessageSaysWhatItKnowsInOneOrder) {
    const struct {
        base::Error error;
        const char* message;
    } cases[] = {
        {{base::ErrorKind::kBadContent, "a.mot", 7, "bad checksum"}, "a.mot, line 7: bad checksum"},
        {{base::ErrorKind::kCannotOpen, "a.mot", 0, "not found"}, "a.mot: not found"},
        {{base::ErrorKind::kBadContent, "", 3, "unknown key 'x'"}, "line 3: unknown key 'x'"},
        {{base::ErrorKind::kRefused, "", 0, "a station holds 0 to 99 programmers"},
         "a station holds 0 to 99 programmers"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.Message(), c.message);
}

// Both a plain value and an Error convert to a Result, which tests true when it holds a value.
// value_or gives its argument back just for an error, and Ok() stands for success.
TEST(Result, HoldsTheValueOrTheError) {
    base::Result<std::string> good = std::string("bytes");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "bytes");
    EXPECT_EQ(good->size(), 5u);
    EXPECT_EQ(good.value_or("none"), "bytes");

    const base::Result<std::string> bad =
        base::Error{base::ErrorKind::kReadFailed, "f", 0, "can not be read"};
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, base::ErrorKind::kReadFailed);
    EXPECT_EQ(bad.value_or("none"), "none");
    EXPECT_TRUE(base::Ok());
}

}  // namespace
