#pragma once
// A host without a screen. Windows keep their control state in memory, read
// from their layouts; timers run on the host's clock when asked to; message
// boxes, modal windows and file choosers go to scripts. Tests drive windows
// with it, and the command line runs the same behaviour through it.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/dialog.h"
#include "ui/host.h"
#include "ui/layout.h"

namespace ui {

class HeadlessWindow;

class HeadlessHost : public Host {
public:
    using Script = std::function<void(HeadlessHost&, Dialog&)>;
    using Fault = std::function<void(const std::string&)>;

    // `op` answers the message boxes; `fault` hears of anything a window did that
    // its layout does not allow (an unknown control id, an unexpected dialog).
    HeadlessHost(base::Clock& clock, base::Operator& op, Fault fault);
    ~HeadlessHost() override;

    // Host.
    int RunModal(Dialog& dialog) override;
    void SetTimer(Dialog& dialog, int timerId, int intervalMs) override;
    void KillTimer(Dialog& dialog, int timerId) override;
    std::optional<std::string> ChooseFileToOpen(const FileChoice& choice) override;
    std::optional<std::string> ChooseFileToSave(const FileChoice& choice) override;
    bool OpenWithDesktop(const std::string& path) override;
    base::Clock& clock() override { return clock_; }
    base::Answer MessageBox(const base::Message& message) override {
        return op_.MessageBox(message);
    }

    // Scripts, consumed in order. A modal window with no script fails and ends
    // with Cancel; with one, the script plays the operator and must end it,
    // unless the window ends by itself while its timers run (RunModalTimers).
    void ExpectModal(const std::string& layout, Script script);
    void ExpectFileChoice(std::optional<std::string> answer);
    std::vector<FileChoice> fileChoices;  // every chooser shown, for checks
    std::vector<std::string> opened;      // every file given to OpenWithDesktop
    bool desktopOpens = true;             // what OpenWithDesktop answers

    // For the command line: a modal window without a script runs its own timers
    // until it ends (its work is a step machine), instead of failing.
    bool runUnscriptedModals = false;
    // Called after every timer tick, e.g. to draw progress on a terminal.
    std::function<void(Dialog&)> afterTimer;

    // Shows a top-level window without a modal loop, and takes it down.
    void Show(Dialog& dialog);
    void Destroy(Dialog& dialog);
    HeadlessWindow& WindowOf(Dialog& dialog);

    // The operator's gestures.
    void Click(Dialog& dialog, int id);  // button or check box; 1 is OK, 2 Cancel
    void Close(Dialog& dialog);          // the close box (or Alt+F4)
    void PressEscape(Dialog& dialog);
    void SelectRow(Dialog& dialog, int listId, int row);
    void ToggleRowCheck(Dialog& dialog, int listId, int row);
    void DoubleClickRow(Dialog& dialog, int listId, int row);
    void RightDoubleClick(Dialog& dialog, int listId);
    void SelectTreeNode(Dialog& dialog, int treeId, TreeNode node);
    void TypeText(Dialog& dialog, int id, const std::string& text);
    // Enter: presses the window's default push button, if it has a visible one.
    void PressEnter(Dialog& dialog);
    // Enter with the focus in a report list: the window may take it for the
    // selected line, otherwise it presses the default button.
    void PressEnterInList(Dialog& dialog, int listId);
    // Space in a report list: toggles the check box of its selected line.
    void PressSpace(Dialog& dialog, int listId);
    void ChooseSystemMenu(Dialog& dialog, int command);

    // Runs the timers that fall due within `span` of the clock, in time order.
    void RunFor(base::Duration span);
    // Runs the timers until the dialog ends or `limit` passes; true if it ended.
    bool RunUntilEnded(Dialog& dialog, base::Duration limit);
    bool TimerActive(Dialog& dialog, int timerId) const;
    int TimerInterval(Dialog& dialog, int timerId) const;

private:
    struct Timer {
        Dialog* dialog;
        int id;
        int intervalMs;
        base::TimePoint due;
    };
    bool FireNext(base::TimePoint end);

    base::Clock& clock_;
    base::Operator& op_;
    Fault fault_;
    std::map<Dialog*, std::unique_ptr<HeadlessWindow>> windows_;
    std::vector<Timer> timers_;
    std::deque<std::pair<std::string, Script>> modalScripts_;
    std::deque<std::optional<std::string>> fileAnswers_;
};

// Control state in memory. Reading or writing an id its layout does not have is
// reported as a fault.
class HeadlessWindow : public Window {
public:
    HeadlessWindow(LayoutSpec layout, HeadlessHost::Fault fault);

    void SetText(int id, const std::string& text) override;
    std::string Text(int id) const override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) const override;
    void Show(int id, bool visible) override;
    bool IsVisible(int id) const override;
    void SetFocus(int id) override;
    void SetLimitText(int id, int maxChars) override;
    void SetBackground(int id, Rgb colour) override;
    void SetDefaultButton(int id, bool isDefault) override;
    void SetBanner(int id, const std::vector<ColouredText>& pieces) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    std::string Caption() const override { return caption_; }
    void AddSystemMenuEntry(int command, const std::string& text) override;
    void ShowBusy(bool busy) override;
    void DiscardQueuedInput() override { ++inputDiscards_; }

    void ListSetColumns(int id, const std::vector<Column>& columns) override;
    void ListSetColours(int id, Rgb background, Rgb textBackground, Rgb text) override;
    void ListDeleteAll(int id) override;
    int ListInsert(int id, int row, const std::string& firstColumn) override;
    void ListSetText(int id, int row, int column, const std::string& text) override;
    std::string ListText(int id, int row, int column) const override;
    int ListCount(int id) const override;
    void ListSetCheck(int id, int row, bool checked) override;
    bool ListCheck(int id, int row) const override;
    void ListSelect(int id, int row) override;
    int ListSelected(int id) const override;
    void ListSetRowColour(int id, int row, std::optional<Rgb> colour) override;

    void TreeClear(int id) override;
    TreeNode TreeAdd(int id, TreeNode parent, const std::string& text) override;
    std::string TreeText(int id, TreeNode node) const override;
    TreeNode TreeSelected(int id) const override;
    void TreeSelect(int id, TreeNode node) override;
    std::vector<TreeNode> TreeChildren(int id, TreeNode parent) const override;

    void ListBoxClear(int id) override;
    void ListBoxAdd(int id, const std::string& text) override;
    int ListBoxCount(int id) const override;
    std::string ListBoxText(int id, int row) const override;
    void ListBoxSetTopIndex(int id, int row) override;
    int ListBoxTopIndex(int id) const override;
    void ListBoxSelect(int id, int row) override;
    int ListBoxSelected(int id) const override;
    void ListBoxInsert(int id, int row, const std::string& text) override;
    void ListBoxDelete(int id, int row) override;
    void ListBoxSetRowColour(int id, int row, std::optional<Rgb> colour) override;

    void ProgressSetRange(int id, int low, int high) override;
    void ProgressSetPos(int id, int pos) override;
    int ProgressPos(int id) const override;
    void AnimationPlay(int id, bool playing) override;

    // For checks in tests.
    const LayoutSpec& layout() const { return layout_; }
    bool HasControl(int id) const { return controls_.count(id) != 0; }
    int Focus() const { return focus_; }
    int LimitText(int id) const;
    bool Animating(int id) const;
    Rgb Background(int id) const;
    bool IsDefaultButton(int id) const;
    std::vector<ColouredText> Banner(int id) const;
    std::vector<Column> Columns(int id) const;
    struct Colours {
        Rgb background, textBackground, text;
    };
    Colours ListColours(int id) const;
    std::optional<Rgb> RowColour(int id, int row) const;
    std::optional<Rgb> ListBoxRowColour(int id, int row) const;
    std::vector<std::pair<int, std::string>> SystemMenu() const { return systemMenu_; }
    std::pair<int, int> ProgressRange(int id) const;
    bool Busy() const { return busy_; }
    int InputDiscards() const { return inputDiscards_; }
    // Called as the window turns busy, to look at what it shows meanwhile.
    std::function<void(HeadlessWindow&)> onBusy;

private:
    struct Row {
        std::vector<std::string> cells;
        bool checked = false;
        std::optional<Rgb> colour;
    };
    struct TreeItem {
        TreeNode parent;
        std::string text;
    };
    struct Control {
        ControlSpec spec;
        std::string text;
        bool enabled = true, visible = true, checked = false, animating = false;
        bool isDefault = false;
        std::vector<ColouredText> banner;
        Rgb background;
        std::vector<Column> columns;
        Colours colours;
        std::vector<Row> rows;
        int selected = -1;
        std::map<TreeNode, TreeItem> tree;
        TreeNode nextNode = 1;
        TreeNode treeSelected = kTreeRoot;
        std::vector<std::string> items;
        std::vector<std::optional<Rgb>> itemColours;  // one per item
        int topIndex = 0;  // list boxes; `selected` is shared with report lists
        int low = 0, high = 100, pos = 0;
        int limit = 0;  // edits: characters, 0 for none
    };
    Control* Find(int id) const;

    LayoutSpec layout_;
    HeadlessHost::Fault fault_;
    mutable std::map<int, Control> controls_;
    std::string caption_;
    int focus_ = 0;
    std::vector<std::pair<int, std::string>> systemMenu_;
    bool busy_ = false;
    int inputDiscards_ = 0;
};

}  // namespace ui
