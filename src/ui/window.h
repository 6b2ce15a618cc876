#pragma once
// A shown window's controls, reached by their ids as the layouts name them. The
// behaviour classes drive their windows only through this interface; the Qt host
// maps it onto widgets, the headless host keeps the state in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};

enum class Align { Left, Right, Centre };

// A piece of text in its own colour.
struct ColouredText {
    std::string text;
    Rgb colour;
    friend bool operator==(const ColouredText&, const ColouredText&) = default;
};

struct Column {
    std::string heading;
    Align align = Align::Left;
    int width = 80;
};

// A node of a tree control; 0 is the invisible root.
using TreeNode = int;
inline constexpr TreeNode kTreeRoot = 0;

class Window {
public:
    virtual ~Window() = default;

    // Any control.
    virtual void SetText(int id, const std::string& text) = 0;
    virtual std::string Text(int id) const = 0;
    virtual void Enable(int id, bool enabled) = 0;
    virtual bool IsEnabled(int id) const = 0;
    virtual void Show(int id, bool visible) = 0;
    virtual bool IsVisible(int id) const = 0;
    virtual void SetFocus(int id) = 0;
    // Edits: at most maxChars characters can be typed or shown; 0 lifts the limit.
    virtual void SetLimitText(int id, int maxChars) = 0;
    virtual void SetBackground(int id, Rgb colour) = 0;
    // Push buttons: whether Enter presses this one. A window has at most one such
    // button; making one the default takes it from any other.
    virtual void SetDefaultButton(int id, bool isDefault) = 0;
    // Large text shown in place of control `id`'s own content (a verdict over the
    // picture), its pieces side by side; none gives the control its content back.
    virtual void SetBanner(int id, const std::vector<ColouredText>& pieces) = 0;

    // Check boxes.
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool IsChecked(int id) const = 0;

    // The window itself.
    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;
    // An entry of the window's system menu; choosing it sends OnSysCommand(command).
    virtual void AddSystemMenuEntry(int command, const std::string& text) = 0;
    // While a step holds the window without serving its events: a wait cursor,
    // and what the window shows drawn at once; false ends it.
    virtual void ShowBusy(bool busy) = 0;
    // Drops the key presses and clicks that came while the window was busy: what
    // the operator did while nothing could answer is not taken as an order.
    virtual void DiscardQueuedInput() = 0;

    // Report lists: rows of columns, with check boxes and one selected row. A
    // line's text keeps its colour when it is selected. The static header line
    // above a list names the headings of the columns set last.
    virtual void ListSetColumns(int id, const std::vector<Column>& columns) = 0;
    virtual void ListSetColours(int id, Rgb background, Rgb textBackground, Rgb text) = 0;
    virtual void ListDeleteAll(int id) = 0;
    virtual int ListInsert(int id, int row, const std::string& firstColumn) = 0;
    virtual void ListSetText(int id, int row, int column, const std::string& text) = 0;
    virtual std::string ListText(int id, int row, int column) const = 0;
    virtual int ListCount(int id) const = 0;
    virtual void ListSetCheck(int id, int row, bool checked) = 0;
    virtual bool ListCheck(int id, int row) const = 0;
    virtual void ListSelect(int id, int row) = 0;  // -1: none
    // A line's own text colour over the list's (a result at a glance); nullopt
    // gives the line the list's colour again.
    virtual void ListSetRowColour(int id, int row, std::optional<Rgb> colour) = 0;
    virtual int ListSelected(int id) const = 0;

    // Trees.
    virtual void TreeClear(int id) = 0;
    virtual TreeNode TreeAdd(int id, TreeNode parent, const std::string& text) = 0;
    virtual std::string TreeText(int id, TreeNode node) const = 0;
    virtual TreeNode TreeSelected(int id) const = 0;  // kTreeRoot: none
    virtual void TreeSelect(int id, TreeNode node) = 0;
    virtual std::vector<TreeNode> TreeChildren(int id, TreeNode parent) const = 0;

    // List boxes.
    virtual void ListBoxClear(int id) = 0;
    virtual void ListBoxAdd(int id, const std::string& text) = 0;
    virtual int ListBoxCount(int id) const = 0;
    virtual std::string ListBoxText(int id, int row) const = 0;
    // The row shown first (scrolled to the top), and the selected row; -1: none.
    virtual void ListBoxSetTopIndex(int id, int row) = 0;
    virtual int ListBoxTopIndex(int id) const = 0;
    virtual void ListBoxSelect(int id, int row) = 0;
    virtual int ListBoxSelected(int id) const = 0;
    // Inserts at `row`, pushing that row and the ones after it down by one.
    virtual void ListBoxInsert(int id, int row, const std::string& text) = 0;
    virtual void ListBoxDelete(int id, int row) = 0;
    // A line's own text colour, which moves with the line as others are inserted
    // or deleted; nullopt gives it the list box's colour again.
    virtual void ListBoxSetRowColour(int id, int row, std::optional<Rgb> colour) = 0;

    // Progress bars and animations.
    virtual void ProgressSetRange(int id, int low, int high) = 0;
    virtual void ProgressSetPos(int id, int pos) = 0;
    virtual int ProgressPos(int id) const = 0;
    virtual void AnimationPlay(int id, bool playing) = 0;
};

}  // namespace ui
