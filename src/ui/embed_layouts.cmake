# Writes OUTPUT, a C++ source that holds every layout file given in LAYOUTS (a
# list separated by "|") as bytes, for ui::LayoutText. Run at build time, so a
# changed layout is compiled in again.
string(REPLACE "|" ";" layouts "${LAYOUTS}")
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS layouts)
  get_filename_component(name "${file}" NAME_WE)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(APPEND body "const char kLayout${index}[] = \"${bytes}\";\n")
  string(APPEND table "    {\"${name}\", {kLayout${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made from resources/layouts/*.ui by src/ui/embed_layouts.cmake.
#include \"ui/embedded_layouts.h\"

namespace ui {
namespace {
${body}}  // namespace

const EmbeddedLayout kEmbeddedLayouts[] = {
${table}};
const std::size_t kEmbeddedLayoutCount = ${index};

}  // namespace ui
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
