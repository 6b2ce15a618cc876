#pragma once
// A window of the Qt host: the loaded layout in a QDialog, and the controls
// reached by id. Changes made by the behaviour class raise no events; only the
// operator's gestures do.
#include <QDialog>
#include <QFont>
#include <QMap>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "ui/dialog.h"
#include "ui/window.h"

class QCloseEvent;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class QLabel;

namespace qthost {

class HostDialog : public QDialog {
public:
    HostDialog(ui::Dialog& behaviour, QWidget* parent = nullptr);
    ~HostDialog() override;

    void Wire();  // connects the controls' signals to the behaviour
    void AfterEvent();
    void SetTimer(int timerId, int intervalMs);
    void KillTimer(int timerId);
    void Accept();  // the layout is shown

    ui::Dialog& behaviour() { return behaviour_; }
    QWidget* Control(int id) const;

    void reject() override;  // Esc and the close box
    void accept() override;

    // A window that grows: from the layout's size up, its controls stand and
    // grow in proportion, their text and the lists' rows with them. Other
    // windows keep the layout's size.
    void MakeGrowable();
    bool Growable() const { return !baseSize_.isEmpty(); }
    // The factors from the layout's size: across, down, and the one of text
    // (the smaller, so that text fits its control both ways).
    double ScaleX() const { return scaleX_; }
    double ScaleY() const { return scaleY_; }
    double TextScale() const { return std::min(scaleX_, scaleY_); }
    // Called after the controls were scaled, for what the window's behaviour
    // set on them (the lists' columns).
    std::function<void()> afterRescale;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Rescale();

    ui::Dialog& behaviour_;
    std::map<int, QTimer*> timers_;
    struct Placed {
        QPointer<QWidget> widget;
        QRect geometry;
        QFont font;
    };
    QSize baseSize_;
    QFont baseFont_;
    std::vector<Placed> placed_;
    double scaleX_ = 1;
    double scaleY_ = 1;
};

// Sets `styleSheet` on `widget`, its lengths in px scaled with its window
// (heights down, the others as text); kept to be scaled again when it grows.
void SetScaledStyleSheet(QWidget& widget, const QString& styleSheet);

// Draws the banner kept on `label` (its "bannerText" and "bannerHtml") as large as
// the label lets the whole text be, light on black.
void DrawBanner(QLabel& label);

class QtWindow : public ui::Window {
public:
    explicit QtWindow(HostDialog& dialog);
    ~QtWindow() override;

    void SetText(int id, const std::string& text) override;
    std::string Text(int id) const override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) const override;
    void Show(int id, bool visible) override;
    bool IsVisible(int id) const override;
    void SetFocus(int id) override;
    void SetLimitText(int id, int maxChars) override;
    void SetBackground(int id, ui::Rgb colour) override;
    void SetDefaultButton(int id, bool isDefault) override;
    void SetBanner(int id, const std::vector<ui::ColouredText>& pieces) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void SetCaption(const std::string& caption) override;
    std::string Caption() const override;
    void AddSystemMenuEntry(int command, const std::string& text) override;
    void ShowBusy(bool busy) override;
    void DiscardQueuedInput() override;

    void ListSetColumns(int id, const std::vector<ui::Column>& columns) override;
    void ListSetColours(int id, ui::Rgb background, ui::Rgb textBackground, ui::Rgb text) override;
    void ListDeleteAll(int id) override;
    int ListInsert(int id, int row, const std::string& firstColumn) override;
    void ListSetText(int id, int row, int column, const std::string& text) override;
    std::string ListText(int id, int row, int column) const override;
    int ListCount(int id) const override;
    void ListSetCheck(int id, int row, bool checked) override;
    bool ListCheck(int id, int row) const override;
    void ListSelect(int id, int row) override;
    int ListSelected(int id) const override;
    void ListSetRowColour(int id, int row, std::optional<ui::Rgb> colour) override;

    void TreeClear(int id) override;
    ui::TreeNode TreeAdd(int id, ui::TreeNode parent, const std::string& text) override;
    std::string TreeText(int id, ui::TreeNode node) const override;
    ui::TreeNode TreeSelected(int id) const override;
    void TreeSelect(int id, ui::TreeNode node) override;
    std::vector<ui::TreeNode> TreeChildren(int id, ui::TreeNode parent) const override;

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
    void ListBoxSetRowColour(int id, int row, std::optional<ui::Rgb> colour) override;

    void ProgressSetRange(int id, int low, int high) override;
    void ProgressSetPos(int id, int pos) override;
    int ProgressPos(int id) const override;
    void AnimationPlay(int id, bool playing) override;

private:
    template <typename T>
    T* Get(int id) const;
    QTreeWidgetItem* Row(int id, int row) const;
    void SetColumnWidths(int id);

    HostDialog& dialog_;
    std::map<int, std::vector<ui::Column>> columns_;
    // Tree nodes by number, per tree.
    std::map<int, std::map<ui::TreeNode, QTreeWidgetItem*>> nodes_;
    int nextNode_ = 1;
    bool busy_ = false;
};

// Loads the layout of `name` into `dialog`; false with a message if it fails.
bool LoadLayoutInto(HostDialog& dialog, const std::string& name, std::string& error);

}  // namespace qthost
