#include "cli/json.h"

#include <cstdio>

namespace cli {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Record texts are narrow bytes; anything outside ASCII is shown
                    // as its byte value so the output stays valid JSON.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

namespace {
// The length of the well-formed UTF-8 character at `at`, or 0.
size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const size_t n = lead >= 0xF0 && lead <= 0xF4  ? 4
                     : lead >= 0xE0                ? 3
                     : lead >= 0xC2 && lead < 0xE0 ? 2
                                                   : 0;
    if (n == 0 || at + n > text.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    return n;
}
}  // namespace

std::string JsonUtf8String(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t n = static_cast<unsigned char>(text[i]) >= 0x80 ? Utf8Length(text, i) : 0;
        if (n) {
            out.append(text, i, n);
            i += n;
        } else {
            const std::string one = JsonString(text.substr(i, 1));
            out.append(one, 1, one.size() - 2);
            ++i;
        }
    }
    return out + "\"";
}

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c >= 0x80 ? Utf8Length(text, i) : (c >= 0x20 && c < 0x7F ? 1 : 0);
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string JsonField(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return JsonUtf8String(text.substr(0, end == std::string::npos ? 0 : end + 1));
}

}  // namespace cli
