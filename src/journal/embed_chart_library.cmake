# Writes OUTPUT, a C++ source that holds the charting library SCRIPT as bytes, for
# journal::ChartLibrary: the report carries it, so it opens offline anywhere. Run
# at build time, so an updated library is compiled in again.
file(READ "${SCRIPT}" text)
string(FIND "${text}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds \"</script\": it can not stand inside a script element")
endif()
file(READ "${SCRIPT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Pieces of 4096 bytes, one literal each: the compiler joins them.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){4096})" "\\1\"\n\"" bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Made from ${SCRIPT} by src/journal/embed_chart_library.cmake.
#include \"journal/report.h\"

namespace journal {
namespace {
const char kLibrary[] =
\"${bytes}\";
}  // namespace

std::string_view ChartLibrary() { return {kLibrary, ${size}}; }

}  // namespace journal
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
