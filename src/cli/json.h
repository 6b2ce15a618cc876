#pragma once
#include <string>

namespace cli {

// A JSON string literal for the text, quotes included.
std::string JsonString(const std::string& text);
// The same for text in UTF-8, which passes as it is; a byte that is not part of
// a UTF-8 character is shown as its byte value.
std::string JsonUtf8String(const std::string& text);

}  // namespace cli
