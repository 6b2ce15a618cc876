#pragma once
// What a window layout declares: its caption and each control's id, kind and
// initial state. Read from the same Qt Designer files the Qt host shows, so the
// headless host starts every window exactly as the screen does.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct ControlSpec {
    int id = 0;
    std::string kind;  // Qt class name in the layout: QPushButton, QCheckBox, ...
    std::string role;  // the "role" property: report, tree, animation, or empty
    std::string text;
    bool enabled = true;
    bool hidden = false;
    bool checked = false;
    bool isDefault = false;  // the push button that Enter presses
};

struct LayoutSpec {
    std::string name;
    std::string caption;
    std::map<int, ControlSpec> controls;
};

// Control ids are written as object names "id<number>".
std::optional<int> ControlIdOf(const std::string& objectName);

// The text of resources/<name>.ui as compiled in; nullopt if there is none. The
// Qt host builds its widgets from the same text.
std::optional<std::string_view> LayoutText(const std::string& name);
// The names of every compiled-in layout.
std::vector<std::string> LayoutNames();

// Reads resources/<name>.ui from the compiled-in layouts; nullopt if there is none.
std::optional<LayoutSpec> LoadLayout(const std::string& name, std::string& error);
// What the layout text declares; nullopt (and why) when it is no well-formed XML.
std::optional<LayoutSpec> ParseLayout(const std::string& name, std::string_view text,
                                      std::string& error);

}  // namespace ui
