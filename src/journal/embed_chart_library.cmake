# Writes OUTPUT, a C++ source that holds the charting library SCRIPT as bytes, for
# journal::ChartLibrary: the report carries it, so it opens offline anywhere. Run
# at build time, so an updated library is compiled in again.
file(READ "${SCRIPT}" text)
string(FIND "${text}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds \"</script\": it can not stand inside a script element")
endif()
file(READ "${SCRIPT}" hex HEX)
# Pieces of 4096 bytes, one literal each (no literal longer than every compiler
# takes), joined at the first call.
string(LENGTH "${hex}" digits)
set(bytes "")
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} 8192 piece)
  string(REGEX MATCH "^(..)*00" nul "${piece}")
  if(nul)
    message(FATAL_ERROR "${SCRIPT} holds a NUL byte")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
  string(APPEND bytes "\"${piece}\",\n")
  math(EXPR at "${at} + 8192")
endwhile()
file(WRITE "${OUTPUT}.new" "// Made from ${SCRIPT} by src/journal/embed_chart_library.cmake.
#include <string>

#include \"journal/report.h\"

namespace journal {
namespace {
const char* const kPieces[] = {
${bytes}};
}  // namespace

std::string_view ChartLibrary() {
    static const std::string whole = [] {
        std::string text;
        for (const char* piece : kPieces) text += piece;
        return text;
    }();
    return whole;
}

}  // namespace journal
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
