/*
 * Formats an error as "file, line N: what", without the line when it is 0.
 */
#include "formats/result.h"

namespace formats {

std::string Error::Message() const {
    std::string text = file;
    if (line != 0) text += ", line " + std::to_string(line);
    text += ": ";
    text += what;
    return text;
}

}  // namespace formats
