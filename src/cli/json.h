#pragma once
// kvz's --json output: values built with nlohmann's JSON (keys in the order given),
// every text through base::ValidUtf8, dumped strictly.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cli {

using Json = nlohmann::ordered_json;

// A text value, by the one rule for bytes that are not UTF-8 (base/utf8_text.h).
Json Text(std::string_view text);
// The same, or null when the text is empty.
Json TextOrNull(std::string_view text);
// A fixed-width field of a programmer's record: a text without the blanks that pad it.
Json Field(std::string_view text);

// The value as kvz prints it, without a line end: an object on one line ("key":
// value, ", " between members); the top array, and an array that would take more
// than 80 characters, one item a line.
std::string Dump(const Json& value);

// Text from a programmer's record for a terminal: printable ASCII and whole UTF-8
// characters pass, any other byte (control codes of a garbled answer) becomes '?'.
std::string TerminalText(const std::string& text);

// Text from a journal's record for a terminal or a spreadsheet: printable ASCII and
// whole UTF-8 characters pass; a control code (C0, DEL, C1), a bidirectional
// override and a byte that is no UTF-8 are written as "\x1b" per byte, so that what
// the record holds is seen and never acts on the terminal.
std::string EscapedText(std::string_view text);

}  // namespace cli
