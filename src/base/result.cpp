/*
 * Builds one line of error text, leaving out the file or line when unset.
 */
#include "base/result.h"

namespace base {

std::string Error::Message() const {
    std::string text = file;
    if (line != 0) text += (text.empty() ? "line " : ", line ") + std::to_string(line);
    if (text.empty()) return what;
    return text + ": " + what;
}

}  // namespace base
