/*
 * Checks text for well-formed UTF-8 and rewrites the bytes that are not. Both rewriting functions
 * rely on Utf8CharLength: a positive length lets them take a whole character, while a 0 makes them
 * convert exactly one byte and try again at the next, so their loops advance on any input.
 */
#include "base/utf8_text.h"

#include <cstdint>

namespace base {

// `at` must be below text.size(), as the lead byte is read before any length check.
std::size_t Utf8CharLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint32_t code;
    // C0 and C1 could only begin overlong forms, so the range starts at C2 and the overlong test
    // below needs no two-byte case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + k) & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused; F4 90 80 80 decodes to 0x110000, past
    // the last code point.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = Utf8CharLength(text, i); length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // U+0080..U+00FF: two bytes, C2 or C3 and the value's low six bits.
            const auto b = static_cast<unsigned char>(text[i++]);
            // For the byte FF, 0xC0 | 3 is C3 and 0x80 | 0x3F is BF: U+00FF.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string VisibleText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c >= 0x20 && c < 0x7F)
                out += static_cast<char>(c);
            else
                escape(text.substr(i, 1));
            ++i;
            continue;
        }
        const size_t n = base::Utf8CharLength(text, i);
        if (n == 0) {
            // Only the one byte is escaped, so a good character right after it survives: E2 41
            // becomes "\xe2A".
            escape(text.substr(i, 1));
            ++i;
            continue;
        }
        // At least two bytes long, as ASCII was handled above, so character[1] exists.
        const std::string_view character = text.substr(i, n);
        // U+0080..U+009F (C1 controls: CSI, OSC, ...), U+202A..U+202E and U+2066..U+2069
        // (bidirectional overrides that reorder what follows on the line).
        const auto b1 = static_cast<unsigned char>(character[1]);
        // U+0080..U+009F are C2 80..C2 9F; C2 A0, the no-break space, passes.
        const bool c1 = n == 2 && c == 0xC2 && b1 < 0xA0;
        const bool bidi = n == 3 && c == 0xE2 &&
                          ((b1 == 0x80 && static_cast<unsigned char>(character[2]) >= 0xAA &&
                            static_cast<unsigned char>(character[2]) <= 0xAE) ||
                           (b1 == 0x81 && static_cast<unsigned char>(character[2]) >= 0xA6 &&
                            static_cast<unsigned char>(character[2]) <= 0xA9));
        if (c1 || bidi)
            escape(character);
        else
            out.append(character);
        i += n;
    }
    return out;
}

}  // namespace base
