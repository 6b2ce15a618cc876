#pragma once
// Text that may not be UTF-8 (a file name, a serial number read from a garbled
// answer) as every JSON the programs write holds it, the one rule:
// - well-formed UTF-8 passes as it is;
// - each byte that is not part of a well-formed UTF-8 character (an overlong
//   form, an encoded surrogate such as ED A0 80, a sequence cut short, C0, C1,
//   F5-FF, a lone continuation byte) becomes the character U+0080..U+00FF of
//   its value, so that "S\xFF" is "Sÿ".
// ASCII, control codes included, passes; JSON escapes those as usual. The result
// is valid UTF-8, and a value is spelled the same in every output.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The length of the well-formed UTF-8 character at text[at] (1 for ASCII), or 0
// when the bytes there are not one.
std::size_t Utf8CharLength(std::string_view text, std::size_t at);

// The text by the rule above.
std::string ValidUtf8(std::string_view text);

// Text to show to a person (a terminal, a page): control codes, C1 controls,
// bidirectional overrides and isolates, and bytes that are no UTF-8 as "\x1b",
// one per byte, so that a record's text is seen and never acts on what shows it.
std::string VisibleText(std::string_view text);

}  // namespace base
