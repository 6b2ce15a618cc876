#pragma once
// The layout files compiled into the program (made at build time from
// resources/layouts/*.ui by embed_layouts.cmake); reached through ui::LayoutText.
#include <cstddef>
#include <string_view>

namespace ui {

struct EmbeddedLayout {
    std::string_view name;  // the file's name without ".ui"
    std::string_view text;
};

extern const EmbeddedLayout kEmbeddedLayouts[];
extern const std::size_t kEmbeddedLayoutCount;

}  // namespace ui
