/*
 * Judges a reply byte against optional voltage bounds and words those bounds in English or
 * Chinese. The byte becomes its display text, which is parsed back into hundredths of a volt and
 * compared with the bounds. Both bounds are inclusive, and an absent one is not checked.
 */
#include "selftest/power_limits.h"

#include "selftest/texts.h"

namespace selftest {

int Centivolts(uint8_t reply) {
    // Read back from the text itself, so a value is judged exactly as it is shown.
    int centivolts = 0;
    const std::string text = VoltageText(reply);
    // The last character is cut off because ParseVolts accepts only digits and a point; -1 marks
    // text it rejects.
    return ParseVolts(text.substr(0, text.size() - 1), centivolts) ? centivolts : -1;
}

bool WithinLimit(const VoltageLimit& limit, uint8_t reply) {
    const int value = Centivolts(reply);
    return (!limit.min || value >= *limit.min) && (!limit.max || value <= *limit.max);
}

std::string CentivoltText(int centivolts) {
    const std::string hundredths = std::to_string(centivolts % 100);
    // Pads the hundredths to two digits: 1205 gives "12.05", not "12.5".
    return std::to_string(centivolts / 100) + "." + (hundredths.size() < 2 ? "0" : "") + hundredths;
}

std::string LimitText(const VoltageLimit& limit) {
    if (limit.min && limit.max)
        return CentivoltText(*limit.min) + " to " + CentivoltText(*limit.max) + " V";
    if (limit.min) return "at least " + CentivoltText(*limit.min) + " V";
    if (limit.max) return "at most " + CentivoltText(*limit.max) + " V";
    return "any value";
}

std::string ChineseLimitText(const VoltageLimit& limit) {
    if (limit.min && limit.max)
        return CentivoltText(*limit.min) + "V ~ " + CentivoltText(*limit.max) + "V";
    if (limit.min) return "不低于" + CentivoltText(*limit.min) + "V";
    if (limit.max) return "不高于" + CentivoltText(*limit.max) + "V";
    return "不限";
}

bool ParseVolts(const std::string& text, int& centivolts) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    // Accepts "5" to "99.99" forms; "", ".5", "12.", signs and spaces fail, leaving `centivolts`
    // untouched.
    if (whole.empty() || whole.size() > 2 || fraction.size() > 2 || !digits(whole) ||
        !digits(fraction) || (point != std::string::npos && fraction.empty())) {
        return false;
    }
    // A single decimal counts tenths: "3.3" gives 300 + 3 * 10 = 330, while "3.05" gives 305.
    centivolts = std::stoi(whole) * 100 +
                 (fraction.empty() ? 0 : std::stoi(fraction) * (fraction.size() == 1 ? 10 : 1));
    return true;
}

}  // namespace selftest
