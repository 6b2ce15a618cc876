#pragma once
#include <cstdint>
#include <string_view>

namespace base {

// Hexadecimal text to a number, the way every hex field of the console's files and
// dialogs is read: leading blanks skipped, an empty text gives 0, any character
// that is not a hex digit gives all ones. Overflow wraps.
uint64_t ParseHexText(std::string_view text);

}  // namespace base
