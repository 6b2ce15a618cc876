#pragma once
// Character tables for hexadecimal text; used on every data character, so kept
// to a table look-up.
#include <array>
#include <cstdint>
#include <string_view>

namespace formats {

inline constexpr int8_t kNotHex = -1;

inline constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> table{};
    table.fill(kNotHex);
    for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
    return table;
}();

inline int HexValue(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}

// True when text is not empty and every character is a hexadecimal digit.
inline bool IsHexText(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (HexValue(c) == kNotHex) return false;
    }
    return true;
}

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace formats
