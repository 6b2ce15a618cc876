/*
 * Turns the XML text of a window layout into a LayoutSpec. LoadLayout finds the compiled-in text
 * by name and passes it to ParseLayout, which has pugixml build a document and sends a Reader
 * through it recursively. The Reader keeps a stack of open widgets and the name of the current
 * property, and applies a value to the innermost widget when it meets one. Failures come back as
 * nullopt with a message that names the layout.
 */
#include "ui/layout.h"

#include <pugixml.hpp>

#include "ui/embedded_layouts.h"

namespace ui {
namespace {

// Walks the layout's elements in document order, as a streaming reader meets
// their starts and ends. Widgets nest; a property belongs to the innermost open
// widget.
class Reader {
public:
    explicit Reader(LayoutSpec& layout) : layout_(layout) {}

    // False (and why) at a <string> or <bool> value that holds elements.
    bool Element(const pugi::xml_node& node, std::string& error) {
        const std::string_view tag = node.name();
        if (tag == "widget") {
            std::optional<ControlSpec> control;
            if (auto id = ControlIdOf(node.attribute("name").value())) {
                control = ControlSpec{};
                control->id = *id;
                control->kind = node.attribute("class").value();
            }
            // A widget without an "id<number>" name is pushed too, as nullopt. The stack thus
            // matches the nesting, and such a widget's properties are not credited to the control
            // around it.
            open_.push_back(control);
        } else if (tag == "property") {
            property_ = node.attribute("name").value();
        } else if ((tag == "string" || tag == "bool") && !property_.empty()) {
            std::string value;
            for (const pugi::xml_node& child : node.children()) {
                if (child.type() == pugi::node_element) {
                    error = "a <" + std::string(tag) + "> value holds <" + child.name() + ">";
                    return false;
                }
                value += child.value();  // text and CDATA, in order
            }
            Value(value);
            return true;
        }
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_element && !Element(child, error)) return false;
        }
        // Cleared at the property's end so that a later value outside any property is not taken
        // for this one.
        if (tag == "property") property_.clear();
        if (tag == "widget" && !open_.empty()) {
            // A control is stored when its widget closes, after its properties have been read. If
            // two widgets carry the same id, the one that closes last replaces the other.
            if (open_.back()) layout_.controls[open_.back()->id] = *open_.back();
            open_.pop_back();
        }
        return true;
    }

private:
    void Value(const std::string& value) {
        // Depth 1 is the outermost widget, so a windowTitle further in is ignored. This comes
        // before the control check because the outermost widget may have no control id.
        if (open_.size() == 1 && property_ == "windowTitle") layout_.caption = value;
        if (open_.empty() || !open_.back()) return;
        ControlSpec& c = *open_.back();
        if (property_ == "text" || property_ == "title") c.text = value;
        // Exactly "true" counts as true; any other text, "True" or "1" included, gives false.
        if (property_ == "enabled") c.enabled = value == "true";
        if (property_ == "hidden") c.hidden = value == "true";
        if (property_ == "checked") c.checked = value == "true";
        if (property_ == "default") c.isDefault = value == "true";
        if (property_ == "role") c.role = value;
    }

    LayoutSpec& layout_;
    std::vector<std::optional<ControlSpec>> open_;
    std::string property_;
};

}  // namespace

std::optional<int> ControlIdOf(const std::string& objectName) {
    // At least one digit must follow the prefix, so "id" alone is no control. "id1001" gives 1001,
    // "id007" gives 7, and "idOk" is refused at its first non-digit.
    if (objectName.size() < 3 || objectName.compare(0, 2, "id") != 0) return std::nullopt;
    int id = 0;
    for (size_t i = 2; i < objectName.size(); ++i) {
        if (objectName[i] < '0' || objectName[i] > '9') return std::nullopt;
        id = id * 10 + (objectName[i] - '0');
    }
    return id;
}

std::optional<std::string_view> LayoutText(const std::string& name) {
    for (std::size_t i = 0; i < kEmbeddedLayoutCount; ++i) {
        if (kEmbeddedLayouts[i].name == name) return kEmbeddedLayouts[i].text;
    }
    return std::nullopt;
}

std::vector<std::string> LayoutNames() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kEmbeddedLayoutCount; ++i)
        names.emplace_back(kEmbeddedLayouts[i].name);
    return names;
}

std::optional<LayoutSpec> ParseLayout(const std::string& name, std::string_view text,
                                      std::string& error) {
    pugi::xml_document document;
    // Text as written: whitespace-only values and line ends as XML reads them.
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        error = "layout " + name + ": " + parsed.description() + " at byte " +
                std::to_string(parsed.offset);
        return std::nullopt;
    }
    LayoutSpec layout;
    layout.name = name;
    Reader reader(layout);
    std::string why;
    // The Reader fills layout as it goes, so on failure the half-read spec is dropped and just the
    // reason, with the layout's name in front, reaches the caller.
    if (!reader.Element(document.document_element(), why)) {
        error = "layout " + name + ": " + why;
        return std::nullopt;
    }
    return layout;
}

std::optional<LayoutSpec> LoadLayout(const std::string& name, std::string& error) {
    const auto text = LayoutText(name);
    if (!text) {
        error = "no layout " + name;
        return std::nullopt;
    }
    return ParseLayout(name, *text, error);
}

}  // namespace ui
