#include "cli/json.h"

#include "base/utf8_text.h"

namespace cli {

Json Text(std::string_view text) {
    return base::ValidUtf8(text);
}

Json TextOrNull(std::string_view text) {
    return text.empty() ? Json(nullptr) : Text(text);
}

Json Field(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    return Text(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

namespace {

// Strictly: a text that is not UTF-8 throws rather than reaching the output; Text()
// makes sure none does.
std::string Scalar(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// An array longer than this on one line is laid out one item a line.
constexpr size_t kLongestLine = 80;

void Lay(const Json& value, int depth, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            out += first ? "" : ", ";
            out += Scalar(Json(key));
            out += ": ";
            Lay(member, depth + 1, out);
            first = false;
        }
        out += '}';
    } else if (value.is_array()) {
        std::string oneLine = "[";
        for (const auto& item : value) {
            if (oneLine.size() > 1) oneLine += ", ";
            Lay(item, depth + 1, oneLine);
        }
        oneLine += ']';
        if (value.empty() || (depth > 0 && oneLine.size() <= kLongestLine)) {
            out += oneLine;
            return;
        }
        const std::string indent(static_cast<size_t>(depth) + 1, ' ');
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            out += (first ? "\n" : ",\n") + indent;
            Lay(item, depth + 1, out);
            first = false;
        }
        out += "\n]";
    } else {
        out += Scalar(value);
    }
}

}  // namespace

std::string Dump(const Json& value) {
    std::string out;
    Lay(value, 0, out);
    return out;
}

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n =
            c >= 0x80 ? base::Utf8CharLength(text, i) : (c >= 0x20 && c < 0x7F ? 1 : 0);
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

std::string EscapedText(std::string_view text) {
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
            escape(text.substr(i, 1));
            ++i;
            continue;
        }
        const std::string_view character = text.substr(i, n);
        // U+0080..U+009F (C1 controls: CSI, OSC, ...), U+202A..U+202E and U+2066..U+2069
        // (bidirectional overrides that reorder what follows on the line).
        const auto b1 = static_cast<unsigned char>(character[1]);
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

}  // namespace cli
