/*
 * Keeps a window's controls as plain in-memory records, so that window behaviour can run and be
 * inspected without a screen. The constructor copies the layout's initial state into controls_,
 * and the methods that take an id then reach their record through Find, which reports an unknown
 * id and hands out a throwaway record instead of failing. Setters change that record and getters
 * read it back, with nothing drawn in between. Report lists, trees and list boxes share one record
 * type; report lists and list boxes even share its selected field, where -1 means no row.
 */
#include "ui/headless_host.h"

namespace ui {

// The parameter has already been moved from when the caption is copied, so the copy reads the
// member layout_. This needs layout_ to be declared before caption_ in the class, because members
// are initialised in declaration order.
HeadlessWindow::HeadlessWindow(LayoutSpec layout, HeadlessHost::Fault fault)
    : layout_(std::move(layout)), fault_(std::move(fault)), caption_(layout_.caption) {
    // The live state is separate from the spec: later calls change text, enabled, visible and so
    // on, while c.spec and layout_ keep what the layout declared.
    for (const auto& [id, spec] : layout_.controls) {
        Control c;
        c.spec = spec;
        c.text = spec.text;
        c.enabled = spec.enabled;
        c.visible = !spec.hidden;
        c.checked = spec.checked;
        c.isDefault = spec.isDefault;
        controls_[id] = c;
    }
}

// Returns a pointer that is never null, which is why callers use it unchecked. It is const yet
// gives write access, so that getters and setters can share it.
HeadlessWindow::Control* HeadlessWindow::Find(int id) const {
    auto it = controls_.find(id);
    if (it != controls_.end()) return &it->second;
    if (fault_) fault_("layout " + layout_.name + " has no control " + std::to_string(id));
    static Control scratch;  // absorbs the access so the caller can go on
    // The scratch record is one static shared by all windows, so it is reset at each miss. Without
    // that, text written to one unknown id would be read back from the next.
    scratch = Control{};
    return &scratch;
}

namespace {
// The first `limit` characters of UTF-8 text, as an edit with that limit keeps them.
std::string CutToCharacters(const std::string& text, int limit) {
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut falls only
        // in front of a lead byte. With "aéb" (four bytes) and limit 2, the count reaches 2 at
        // "b", index 3, and the first three bytes, "aé", are kept.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == limit) return text.substr(0, i);
    }
    return text;
}
}  // namespace

void HeadlessWindow::SetText(int id, const std::string& text) {
    Control* c = Find(id);
    // A limit of 0 means no limit. It has to be tested here, since CutToCharacters would return an
    // empty string for it.
    c->text = c->limit > 0 ? CutToCharacters(text, c->limit) : text;
}
void HeadlessWindow::SetLimitText(int id, int maxChars) {
    Control* c = Find(id);
    c->limit = maxChars;
    // Text already present is shortened at once. Lifting or raising the limit later does not bring
    // the lost characters back.
    if (maxChars > 0) c->text = CutToCharacters(c->text, maxChars);
}
int HeadlessWindow::LimitText(int id) const {
    return Find(id)->limit;
}
std::string HeadlessWindow::Text(int id) const {
    return Find(id)->text;
}
void HeadlessWindow::Enable(int id, bool enabled) {
    Find(id)->enabled = enabled;
}
bool HeadlessWindow::IsEnabled(int id) const {
    return Find(id)->enabled;
}
void HeadlessWindow::Show(int id, bool visible) {
    Find(id)->visible = visible;
}
bool HeadlessWindow::IsVisible(int id) const {
    return Find(id)->visible;
}
void HeadlessWindow::SetFocus(int id) {
    // Called only for its fault report on an unknown id; the record itself holds no focus, which
    // is a single value for the window.
    Find(id);
    focus_ = id;
}
void HeadlessWindow::SetBackground(int id, Rgb colour) {
    Find(id)->background = colour;
}
Rgb HeadlessWindow::Background(int id) const {
    return Find(id)->background;
}
void HeadlessWindow::SetDefaultButton(int id, bool isDefault) {
    Find(id);
    if (isDefault) {
        // Clearing the flag everywhere first keeps at most one default button. Passing false skips
        // this and touches just the named control.
        for (auto& [other, control] : controls_) control.isDefault = false;
    }
    Find(id)->isDefault = isDefault;
}
bool HeadlessWindow::IsDefaultButton(int id) const {
    return Find(id)->isDefault;
}
void HeadlessWindow::SetBanner(int id, const std::vector<ColouredText>& pieces) {
    Find(id)->banner = pieces;
}
std::vector<ColouredText> HeadlessWindow::Banner(int id) const {
    return Find(id)->banner;
}
void HeadlessWindow::SetCheck(int id, bool checked) {
    Find(id)->checked = checked;
}
bool HeadlessWindow::IsChecked(int id) const {
    return Find(id)->checked;
}
void HeadlessWindow::AddSystemMenuEntry(int command, const std::string& text) {
    systemMenu_.emplace_back(command, text);
}
void HeadlessWindow::ShowBusy(bool busy) {
    busy_ = busy;
    // busy_ is set before the callback, which runs inside this call and again for each
    // ShowBusy(true), even if the window was busy already. Ending the busy state calls nothing.
    if (busy && onBusy) onBusy(*this);
}

void HeadlessWindow::ListSetColumns(int id, const std::vector<Column>& columns) {
    Find(id)->columns = columns;
}
std::vector<Column> HeadlessWindow::Columns(int id) const {
    return Find(id)->columns;
}
void HeadlessWindow::ListSetColours(int id, Rgb background, Rgb textBackground, Rgb text) {
    Find(id)->colours = {background, textBackground, text};
}
HeadlessWindow::Colours HeadlessWindow::ListColours(int id) const {
    return Find(id)->colours;
}
void HeadlessWindow::ListDeleteAll(int id) {
    Control* c = Find(id);
    c->rows.clear();
    c->selected = -1;
}
int HeadlessWindow::ListInsert(int id, int row, const std::string& firstColumn) {
    Control* c = Find(id);
    // A row outside 0 to the row count means "append". The caller must use the returned row, not
    // the one it passed, for the texts and check mark that follow.
    if (row < 0 || row > static_cast<int>(c->rows.size())) row = static_cast<int>(c->rows.size());
    c->rows.insert(c->rows.begin() + row, Row{{firstColumn}, false, std::nullopt});
    // Keeps the selection on the same line as it moves down: with row 1 selected, an insert at 0
    // makes it 2. An empty selection of -1 is below any row and stays.
    if (c->selected >= row) ++c->selected;
    return row;
}
void HeadlessWindow::ListSetText(int id, int row, int column, const std::string& text) {
    Control* c = Find(id);
    if (row < 0 || row >= static_cast<int>(c->rows.size()) || column < 0) return;
    auto& cells = c->rows[row].cells;
    // A row starts with one cell and grows when written to. Writing column 3 first makes four
    // cells, with 1 and 2 empty; the columns set for the list are not consulted.
    if (static_cast<int>(cells.size()) <= column) cells.resize(column + 1);
    cells[column] = text;
}
std::string HeadlessWindow::ListText(int id, int row, int column) const {
    Control* c = Find(id);
    if (row < 0 || row >= static_cast<int>(c->rows.size()) || column < 0) return "";
    const auto& cells = c->rows[row].cells;
    return column < static_cast<int>(cells.size()) ? cells[column] : "";
}
int HeadlessWindow::ListCount(int id) const {
    return static_cast<int>(Find(id)->rows.size());
}
void HeadlessWindow::ListSetCheck(int id, int row, bool checked) {
    Control* c = Find(id);
    if (row >= 0 && row < static_cast<int>(c->rows.size())) c->rows[row].checked = checked;
}
bool HeadlessWindow::ListCheck(int id, int row) const {
    Control* c = Find(id);
    return row >= 0 && row < static_cast<int>(c->rows.size()) && c->rows[row].checked;
}
void HeadlessWindow::ListSelect(int id, int row) {
    Control* c = Find(id);
    // A row that does not exist clears the selection instead of leaving the old one.
    c->selected = row >= 0 && row < static_cast<int>(c->rows.size()) ? row : -1;
}
int HeadlessWindow::ListSelected(int id) const {
    return Find(id)->selected;
}

void HeadlessWindow::TreeClear(int id) {
    Control* c = Find(id);
    // nextNode is left as it is, so nodes added after a clear get fresh numbers and a number kept
    // from before cannot match a new item.
    c->tree.clear();
    c->treeSelected = kTreeRoot;
}
TreeNode HeadlessWindow::TreeAdd(int id, TreeNode parent, const std::string& text) {
    Control* c = Find(id);
    const TreeNode node = c->nextNode++;
    c->tree[node] = TreeItem{parent, text};
    return node;
}
std::string HeadlessWindow::TreeText(int id, TreeNode node) const {
    Control* c = Find(id);
    auto it = c->tree.find(node);
    return it == c->tree.end() ? "" : it->second.text;
}
TreeNode HeadlessWindow::TreeSelected(int id) const {
    return Find(id)->treeSelected;
}
void HeadlessWindow::TreeSelect(int id, TreeNode node) {
    Control* c = Find(id);
    // An unknown node selects kTreeRoot, which stands for no selection.
    c->treeSelected = c->tree.count(node) ? node : kTreeRoot;
}
std::vector<TreeNode> HeadlessWindow::TreeChildren(int id, TreeNode parent) const {
    std::vector<TreeNode> children;
    for (const auto& [node, item] : Find(id)->tree) {
        // Only direct children are gathered; a caller that wants the whole tree starts at
        // kTreeRoot and asks again for each node returned.
        if (item.parent == parent) children.push_back(node);
    }
    return children;
}
void HeadlessWindow::ListSetRowColour(int id, int row, std::optional<Rgb> colour) {
    Control* c = Find(id);
    if (row >= 0 && row < static_cast<int>(c->rows.size())) c->rows[row].colour = colour;
}
std::optional<Rgb> HeadlessWindow::RowColour(int id, int row) const {
    Control* c = Find(id);
    if (row < 0 || row >= static_cast<int>(c->rows.size())) return std::nullopt;
    return c->rows[row].colour;
}

void HeadlessWindow::ListBoxClear(int id) {
    Control* c = Find(id);
    c->items.clear();
    c->itemColours.clear();
    c->topIndex = 0;
    c->selected = -1;
}
void HeadlessWindow::ListBoxAdd(int id, const std::string& text) {
    Control* c = Find(id);
    c->items.push_back(text);
    // itemColours runs parallel to items, one entry per row, with nullopt for the list box's own
    // colour. The colour methods check a row against items alone, so any change to one vector must
    // be made to the other.
    c->itemColours.emplace_back();
}
int HeadlessWindow::ListBoxCount(int id) const {
    return static_cast<int>(Find(id)->items.size());
}
std::string HeadlessWindow::ListBoxText(int id, int row) const {
    Control* c = Find(id);
    return row >= 0 && row < static_cast<int>(c->items.size()) ? c->items[row] : "";
}
void HeadlessWindow::ListBoxSetTopIndex(int id, int row) {
    Control* c = Find(id);
    // An invalid row leaves the top index where it was, unlike ListBoxSelect, which falls back to
    // -1.
    if (row >= 0 && row < static_cast<int>(c->items.size())) c->topIndex = row;
}
int HeadlessWindow::ListBoxTopIndex(int id) const {
    return Find(id)->topIndex;
}
void HeadlessWindow::ListBoxSelect(int id, int row) {
    Control* c = Find(id);
    c->selected = row >= 0 && row < static_cast<int>(c->items.size()) ? row : -1;
}
int HeadlessWindow::ListBoxSelected(int id) const {
    return Find(id)->selected;
}

// A row outside the list is refused, as the platform's list box refuses it; here
// it is also a fault, since no window means to do it.
void HeadlessWindow::ListBoxInsert(int id, int row, const std::string& text) {
    Control* c = Find(id);
    // A row equal to the count is valid here and appends. With three items, an insert takes rows 0
    // to 3, but a delete takes only 0 to 2.
    if (row < 0 || row > static_cast<int>(c->items.size())) {
        if (fault_)
            fault_("list box " + std::to_string(id) + ": insert at row " + std::to_string(row) +
                   " of " + std::to_string(c->items.size()));
        return;
    }
    c->items.insert(c->items.begin() + row, text);
    c->itemColours.insert(c->itemColours.begin() + row, std::nullopt);
}
void HeadlessWindow::ListBoxDelete(int id, int row) {
    Control* c = Find(id);
    if (row < 0 || row >= static_cast<int>(c->items.size())) {
        if (fault_)
            fault_("list box " + std::to_string(id) + ": delete of row " + std::to_string(row) +
                   " of " + std::to_string(c->items.size()));
        return;
    }
    c->items.erase(c->items.begin() + row);
    // Erasing the same row from both vectors makes the colours of later lines move up with their
    // texts.
    c->itemColours.erase(c->itemColours.begin() + row);
}
void HeadlessWindow::ListBoxSetRowColour(int id, int row, std::optional<Rgb> colour) {
    Control* c = Find(id);
    if (row >= 0 && row < static_cast<int>(c->items.size())) c->itemColours[row] = colour;
}
std::optional<Rgb> HeadlessWindow::ListBoxRowColour(int id, int row) const {
    Control* c = Find(id);
    if (row < 0 || row >= static_cast<int>(c->items.size())) return std::nullopt;
    return c->itemColours[row];
}
void HeadlessWindow::ProgressSetRange(int id, int low, int high) {
    Control* c = Find(id);
    c->low = low;
    c->high = high;
}
std::pair<int, int> HeadlessWindow::ProgressRange(int id) const {
    Control* c = Find(id);
    return {c->low, c->high};
}
void HeadlessWindow::ProgressSetPos(int id, int pos) {
    Find(id)->pos = pos;
}
int HeadlessWindow::ProgressPos(int id) const {
    return Find(id)->pos;
}
void HeadlessWindow::AnimationPlay(int id, bool playing) {
    Find(id)->animating = playing;
}
bool HeadlessWindow::Animating(int id) const {
    return Find(id)->animating;
}

}  // namespace ui
