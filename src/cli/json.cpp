/*
 * Builds JSON text values, lays a JSON value out as kvz prints it, and makes text fit to show on a
 * terminal. Text, TextOrNull and Field pass their bytes through the UTF-8 conversion first,
 * because the strict dump under Dump throws on anything else. Dump starts Lay at depth 0, and Lay
 * calls itself for members and items.
 */
#include "cli/json.h"

#include "base/utf8_text.h"

namespace cli {

Json Text(std::string_view text) {
    return base::ValidUtf8(text);
}

Json TextOrNull(std::string_view text) {
    return text.empty() ? Json(nullptr) : Text(text);
}

// Only trailing blanks go; leading ones stay. "AB  " gives "AB", and a field of blanks alone gives
// an empty text, not null.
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

// Appends to `out`. Depth counts the objects and arrays around the value; it decides whether an
// array may stay on one line and how far its items are indented.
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
        // The array is first laid out on one line to measure it; that text is used as it is when
        // it fits, otherwise the items are laid out again.
        std::string oneLine = "[";
        for (const auto& item : value) {
            if (oneLine.size() > 1) oneLine += ", ";
            Lay(item, depth + 1, oneLine);
        }
        oneLine += ']';
        // An empty array is "[]" at any depth. At depth 0 a filled one is always split, so [1,2]
        // prints as "[", " 1,", " 2" and "]" on four lines; deeper down it splits only beyond 80
        // characters, brackets included.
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
        // n is the number of bytes to copy: a whole UTF-8 character, one printable ASCII byte, or
        // 0 for a byte to replace. Tab, line feed and DEL give 0 as well.
        const size_t n =
            c >= 0x80 ? base::Utf8CharLength(text, i) : (c >= 0x20 && c < 0x7F ? 1 : 0);
        if (n == 0) {
            out += '?';
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // found.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string EscapedText(std::string_view text) {
    return base::VisibleText(text);
}

}  // namespace cli
