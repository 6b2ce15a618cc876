#pragma once
// Limits of the three power output states the self-test measures. Tavik shows
// every value and marks one out of its limits; kvz selftest fails the run on it.
// Values are judged as shown: in hundredths of a volt, rounded as "%1.2f" rounds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace selftest {

// In the order the sequence measures them.
enum class PowerState { Output3V, Output5V, NoOutput };
inline constexpr int kPowerStates = 3;

struct VoltageLimit {
    std::optional<int> min;  // hundredths of a volt; nullopt: no lower limit
    std::optional<int> max;  // likewise, no upper limit

    bool operator==(const VoltageLimit&) const = default;
};

struct PowerLimits {
    // 3 V output 2.70 to 3.30 V; 5 V output at least 4.50 V (the scale ends at
    // 4.85 V); no output at most 0.30 V.
    std::array<VoltageLimit, kPowerStates> states{
        VoltageLimit{270, 330}, VoltageLimit{450, std::nullopt}, VoltageLimit{std::nullopt, 30}};

    const VoltageLimit& operator[](PowerState s) const { return states[static_cast<int>(s)]; }
    VoltageLimit& operator[](PowerState s) { return states[static_cast<int>(s)]; }
};

// The reply byte as the hundredths of a volt its text shows (158 -> 301).
int Centivolts(uint8_t reply);
bool WithinLimit(const VoltageLimit& limit, uint8_t reply);

// "2.70 to 3.30 V", "at least 4.50 V", "at most 0.30 V", "any value".
std::string LimitText(const VoltageLimit& limit);
// The same in Tavik's words: "2.70V ~ 3.30V", "不低于4.50V", "不高于0.30V", "不限".
std::string ChineseLimitText(const VoltageLimit& limit);
// Hundredths as "2.70".
std::string CentivoltText(int centivolts);
// "3.3", "2.70", "0": volts with at most two decimals, 0 to 99.99; false otherwise.
bool ParseVolts(const std::string& text, int& centivolts);

}  // namespace selftest
