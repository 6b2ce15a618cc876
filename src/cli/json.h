#pragma once
#include <string>

namespace cli {

// A JSON string literal for the text, quotes included.
std::string JsonString(const std::string& text);

}  // namespace cli
