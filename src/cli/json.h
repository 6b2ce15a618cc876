#pragma once
#include <string>

namespace cli {

// A JSON string literal for the text, quotes included.
std::string JsonString(const std::string& text);
// The same for text in UTF-8, which passes as it is; a byte that is not part of
// a UTF-8 character is shown as its byte value.
std::string JsonUtf8String(const std::string& text);
// A fixed-width field of a programmer's record: UTF-8 as above, without the
// blanks that pad it.
std::string JsonField(const std::string& text);
// Text from a programmer's record for a terminal: printable ASCII and whole UTF-8
// characters pass, any other byte (control codes of a garbled answer) becomes '?'.
std::string TerminalText(const std::string& text);

}  // namespace cli
