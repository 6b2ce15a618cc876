/*
 * Builds the report lines and box messages whose wording depends on a value, out of the fixed
 * texts in texts.h. Each function depends on its arguments alone, and the closing messages are
 * made from pending report lines, trimmed to their bare names by Heading and ItemName.
 */
#include "selftest/texts.h"

#include <charconv>

namespace selftest {

std::string UnencodableText(size_t line, const std::string& character) {
    return "第" + std::to_string(line) + "行有GBK字符集中没有的字符（" + character + "）";
}

std::string Stars() {
    return std::string(97, '*');
}

std::string VoltageText(uint8_t reply) {
    // "%1.2f" in the C locale: the Qt programs run under the user's locale, whose
    // decimal separator may be a comma.
    char text[32];
    // Reply 128 gives 2.435 and so "2.44V". The largest, 255, gives "4.85V", so 32 characters
    // suffice and the conversion's error code needs no check.
    const auto end = std::to_chars(text, text + sizeof text, reply * 0.019023529411764703,
                                   std::chars_format::fixed, 2);
    return std::string(text, end.ptr) + "V";
}

std::string RangeLine(int d) {
    // The mask keeps the index within the sixteen digits; d = 10 gives 0xA0000 ~ 0xAFFFF.
    const char digit = "0123456789ABCDEF"[d & 0xF];
    return std::string("     - 扫描 0x") + digit + "0000 ~ 0x" + digit + "FFFF";
}

std::string RangePassed(int d) {
    return RangeLine(d) + "     正常";
}
std::string RangeFailed(int d) {
    return RangeLine(d) + kFailedMark;
}

namespace {

// "检测电源输出电路：" -> "检测电源输出电路".
std::string Heading(const std::string& group) {
    const std::string colon = "：";
    // The colon takes several bytes in UTF-8, so its whole size is cut off, not one character.
    return group.ends_with(colon) ? group.substr(0, group.size() - colon.size()) : group;
}

// "     - 输出3V" -> "输出3V".
std::string ItemName(const std::string& item) {
    const size_t text = item.find_first_not_of(" -");
    // An item of nothing but spaces and hyphens comes back unchanged.
    return text == std::string::npos ? item : item.substr(text);
}

}  // namespace

std::string FailureText(const std::string& group, const std::string& item, bool noReply) {
    return std::string(kTestFailed) + "\n" + kFailedItem + Heading(group) + " - " + ItemName(item) +
           (noReply ? std::string("\n") + kNoReply : std::string());
}

std::string OutOfLimitsLine(const std::vector<OutOfLimit>& values) {
    std::string names;
    for (const auto& v : values) names += (names.empty() ? "" : "、") + ItemName(v.item);
    return std::string(kTestFailed) + "：" + names + " " + kOutOfLimits;
}

std::string OutOfLimitsText(const std::vector<OutOfLimit>& values) {
    std::string text = std::string(kTestFailed) + "\n" + kOutOfLimits;
    for (const auto& v : values) {
        text += std::string("\n") + kFailedItem + Heading(kPowerTest) + " - " + ItemName(v.item) +
                kMeasured + v.value + "（" + kLimitHeading + v.limits + "）";
    }
    return text;
}

}  // namespace selftest
