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
    const auto end = std::to_chars(text, text + sizeof text, reply * 0.019023529411764703,
                                   std::chars_format::fixed, 2);
    return std::string(text, end.ptr) + "V";
}

std::string RangeLine(int d) {
    const char digit = "0123456789ABCDEF"[d & 0xF];
    return std::string("     - 扫描 0x") + digit + "0000 ~ 0x" + digit + "FFFF";
}

std::string RangePassed(int d) {
    return RangeLine(d) + "     正常";
}
std::string RangeFailed(int d) {
    return RangeLine(d) + kFailedMark;
}

std::string FailureText(const std::string& group, const std::string& item, bool noReply) {
    const std::string colon = "：";
    const std::string heading =
        group.ends_with(colon) ? group.substr(0, group.size() - colon.size()) : group;
    const size_t text = item.find_first_not_of(" -");
    const std::string name = text == std::string::npos ? item : item.substr(text);
    return std::string(kTestFailed) + "\n" + kFailedItem + heading + " - " + name +
           (noReply ? std::string("\n") + kNoReply : std::string());
}

}  // namespace selftest
