#include "qt/qt_window.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QUiLoader>
#include <algorithm>
#include <cmath>

#include "ui/layout.h"

namespace qthost {

namespace {

QString Q(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}
std::string S(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

bool IsReport(const QObject* widget) {
    return widget->property("role").toString() == "report";
}
// Report lists carry check boxes unless their layout says checkable=false.
bool HasChecks(const QObject* widget) {
    const QVariant checkable = widget->property("checkable");
    return !checkable.isValid() || checkable.toBool();
}

// Makes our HostDialog the top widget of the layout, so the loaded controls
// live in the window the behaviour drives.
class Loader : public QUiLoader {
public:
    explicit Loader(HostDialog& top) : top_(top) {}
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (!parent && className == "QDialog") {
            top_.setObjectName(name);
            return &top_;
        }
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    HostDialog& top_;
};

HostDialog* HostOf(QWidget& widget) {
    return dynamic_cast<HostDialog*>(widget.window());
}

int Scaled(int length, double factor) {
    return static_cast<int>(std::lround(length * factor));
}

// A label whose layout says elide=middle shortens a long text in its middle
// ("…"): a file name keeps its beginning and its extension.
bool ElidesMiddle(const QWidget& widget) {
    return widget.property("elide").toString() == "middle";
}

// The smallest font a text set on a label is drawn in to fit, against the label's own.
constexpr double kLeastFit = 0.7;

// Shows the text set on `label` whole: in the label's font when it fits, else
// in a smaller one down to kLeastFit of it, else shortened with "…" (at the
// end, or in the middle). The whole text stays for the behaviour to read, and
// is the tooltip of a text shown otherwise.
void ShowFitted(QLabel& label) {
    const QString full = label.property("fullText").toString();
    const QFont own = label.property("ownFont").value<QFont>();
    const int room = label.contentsRect().width();
    const auto widest = [&full](const QFont& font) {
        const QFontMetrics metrics(font);
        int w = 0;
        for (const QString& line : full.split('\n'))
            w = std::max(w, metrics.horizontalAdvance(line));
        return w;
    };
    QFont font = own;
    if (!ElidesMiddle(label)) {
        const double least = own.pointSizeF() * kLeastFit;
        while (font.pointSizeF() > 0 && widest(font) > room && font.pointSizeF() - 0.5 >= least)
            font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    label.setFont(font);
    QString shown = full;
    if (widest(font) > room && !full.contains('\n')) {
        shown = QFontMetrics(font).elidedText(
            full, ElidesMiddle(label) ? Qt::ElideMiddle : Qt::ElideRight, room);
    }
    label.setText(shown);
    label.setToolTip(shown == full && font == own ? QString() : full);
}

void SetFittedText(QLabel& label, const QString& text) {
    if (!label.property("ownFont").isValid()) label.setProperty("ownFont", label.font());
    label.setProperty("fullText", text);
    ShowFitted(label);
}

// A selected line keeps its text colour (a failed result stays red): the
// selection shows as a lighter bar with a frame, never as white text.
class KeepTextColour : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            option->palette.setBrush(group, QPalette::HighlightedText,
                                     option->palette.brush(group, QPalette::Text));
    }
};

// A header of fixed-width columns over a list of fixed-width lines ("+0 +1 ..."
// over the Read dialog's bytes): in the list's font, its first character where
// character `fromCharacter` of a line is drawn, at every size of the window.
void AlignColumnsOverList(QWidget& dialog) {
    for (auto* header : dialog.findChildren<QLabel*>()) {
        if (header->property("role").toString() != "columns") continue;
        auto* list = dialog.findChild<QListWidget*>(header->property("over").toString());
        if (!list) continue;
        header->setFont(list->font());
        header->setIndent(0);
        header->setMargin(0);
        header->setContentsMargins(0, 0, 0, 0);
        header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Where an item's text starts: the frame, the item's margin, the style's
        // text margin (as the item view draws it).
        const int textMargin =
            list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const int origin = list->x() + list->frameWidth() + list->spacing() + textMargin;
        const qreal offset = QFontMetricsF(list->font())
                                 .horizontalAdvance(QString(
                                     header->property("fromCharacter").toInt(), QLatin1Char('0')));
        const int left = origin + qRound(offset);
        header->setGeometry(left, header->y(), std::max(0, list->x() + list->width() - left),
                            header->height());
    }
}

// Names the columns in the static header line above the list: one caption per
// column, its heading, placed over the column and aligned as its text is.
void AlignHeaderCaptions(QWidget& dialog, QTreeWidget& list,
                         const std::vector<ui::Column>& columns) {
    for (auto* header : dialog.findChildren<QLabel*>()) {
        if (header->property("role").toString() != "header") continue;
        const int count = static_cast<int>(columns.size());
        for (int i = 0;; ++i) {
            auto* caption = header->findChild<QLabel*>(QString("caption%1").arg(i));
            if (!caption && i >= count) break;
            if (!caption) {
                caption = new QLabel(header);
                caption->setObjectName(QString("caption%1").arg(i));
            }
            caption->setText(i < count ? Q(columns[static_cast<size_t>(i)].heading) : QString());
            caption->setVisible(i < count);
        }
        header->setProperty("captions", count);
        const int margin =
            list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
        for (int i = 0; i < count; ++i) {
            auto* caption = header->findChild<QLabel*>(QString("caption%1").arg(i));
            if (!caption) continue;
            const int left =
                list.viewport()->mapTo(&dialog, QPoint(list.header()->sectionPosition(i), 0)).x() -
                header->x();
            const int width = list.columnWidth(i);
            caption->setGeometry(left + margin, 0, std::max(0, width - 2 * margin),
                                 header->height());
            caption->setAlignment((columns[i].align == ui::Align::Right    ? Qt::AlignRight
                                   : columns[i].align == ui::Align::Centre ? Qt::AlignHCenter
                                                                           : Qt::AlignLeft) |
                                  Qt::AlignVCenter);
        }
    }
}

}  // namespace

bool LoadLayoutInto(HostDialog& dialog, const std::string& name, std::string& error) {
    const auto layout = ui::LayoutText(name);
    if (!layout) {
        error = "no layout " + name;
        return false;
    }
    QByteArray bytes =
        QByteArray::fromRawData(layout->data(), static_cast<qsizetype>(layout->size()));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    Loader loader(dialog);
    if (!loader.load(&file, nullptr)) {
        error = "layout " + name + ": " + S(loader.errorString());
        return false;
    }
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        if (w->property("hidden").toBool()) w->hide();
        if (auto* label = qobject_cast<QLabel*>(w); label && ElidesMiddle(*label))
            SetFittedText(*label, label->text());
        const QString role = w->property("role").toString();
        if (role == "report") {
            auto* list = static_cast<QTreeWidget*>(w);
            list->setHeaderHidden(true);
            list->setRootIsDecorated(false);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setSelectionBehavior(QAbstractItemView::SelectRows);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setItemsExpandable(false);
        } else if (role == "picture") {
            SetScaledStyleSheet(
                *w,
                "QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #003000, "
                "stop:1 #00a000); color: white; font-size: 20px; font-weight: bold; "
                "padding-left: 12px; }");
        } else if (role == "icon") {
            if (auto* label = qobject_cast<QLabel*>(w))
                label->setPixmap(QGuiApplication::windowIcon().pixmap(32, 32));
        } else if (role == "header") {
            // One label per caption, placed over its column once the list has
            // columns: spaces in a static line line up with nothing in a
            // proportional font.
            auto* header = static_cast<QLabel*>(w);
            const QStringList captions =
                header->text().trimmed().split(QRegularExpression("\\s{2,}"), Qt::SkipEmptyParts);
            for (int i = 0; i < captions.size(); ++i) {
                auto* caption = new QLabel(captions[i], header);
                caption->setObjectName(QString("caption%1").arg(i));
            }
            header->setProperty("captions", static_cast<int>(captions.size()));
            header->setAccessibleName(header->text());
            header->setText(QString());
        } else if (role == "animation") {
            static_cast<QProgressBar*>(w)->setTextVisible(false);
        } else if (role == "uppercase") {
            auto* edit = static_cast<QLineEdit*>(w);
            QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
                const int at = edit->cursorPosition();
                edit->setText(text.toUpper());
                edit->setCursorPosition(at);
            });
        }
    }
    // The controls stand where the layout puts them, so the window keeps its
    // size unless it grows with its controls: nothing is hidden when it shrinks,
    // no empty area when it grows.
    if (dialog.property("growable").toBool())
        dialog.MakeGrowable();
    else
        dialog.setFixedSize(dialog.size());
    // The layout's position is not a place on the screen: shown, the window
    // centres over its owner (the screen for the main window).
    dialog.setAttribute(Qt::WA_Moved, false);
    AlignColumnsOverList(dialog);
    dialog.Wire();
    return true;
}

HostDialog::HostDialog(ui::Dialog& behaviour, QWidget* parent)
    : QDialog(parent), behaviour_(behaviour) {}

HostDialog::~HostDialog() = default;

void SetScaledStyleSheet(QWidget& widget, const QString& styleSheet) {
    widget.setProperty("baseStyleSheet", styleSheet);
    HostDialog* host = HostOf(widget);
    if (!host || !host->Growable() || (host->ScaleX() == 1 && host->ScaleY() == 1)) {
        widget.setStyleSheet(styleSheet);
        return;
    }
    // Heights follow the window down (a list's rows stay under the bars laid
    // over them); the other lengths go with the text.
    static const QRegularExpression length("(height:\\s*)?(\\d+)px");
    QString scaled;
    qsizetype at = 0;
    for (auto it = length.globalMatch(styleSheet); it.hasNext();) {
        const auto match = it.next();
        const double factor = match.hasCaptured(1) ? host->ScaleY() : host->TextScale();
        scaled += styleSheet.mid(at, match.capturedStart() - at) + match.captured(1) +
                  QString::number(std::max(1, Scaled(match.captured(2).toInt(), factor))) + "px";
        at = match.capturedEnd();
    }
    widget.setStyleSheet(scaled + styleSheet.mid(at));
}

void HostDialog::MakeGrowable() {
    baseSize_ = size();
    baseFont_ = font();
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isWindow()) continue;
        placed_.push_back({w, w->geometry(), w->font()});
    }
    setMinimumSize(baseSize_);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
}

void HostDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (Growable()) Rescale();
}

void HostDialog::Rescale() {
    const double sx = static_cast<double>(width()) / baseSize_.width();
    const double sy = static_cast<double>(height()) / baseSize_.height();
    if (sx == scaleX_ && sy == scaleY_) return;
    scaleX_ = sx;
    scaleY_ = sy;
    const double text = TextScale();
    const auto scaledFont = [text](QFont font) {
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * text);
        else
            font.setPixelSize(std::max(1, Scaled(font.pixelSize(), text)));
        return font;
    };
    setFont(scaledFont(baseFont_));
    for (const Placed& p : placed_) {
        if (!p.widget) continue;
        // Edges are scaled, not sizes, so that neighbours stay as close as laid out.
        const QRect& g = p.geometry;
        const int left = Scaled(g.left(), sx);
        const int top = Scaled(g.top(), sy);
        p.widget->setGeometry(left, top, Scaled(g.left() + g.width(), sx) - left,
                              Scaled(g.top() + g.height(), sy) - top);
        // Each control gets its font itself: one with a style sheet does not
        // always follow its window's.
        p.widget->setFont(scaledFont(p.font));
        if (p.widget->property("ownFont").isValid())
            p.widget->setProperty("ownFont", p.widget->font());
    }
    for (QWidget* w : findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        // A banner on show is drawn again at the new size over the control's own look.
        if (label && label->property("bannerHtml").isValid()) {
            DrawBanner(*label);
            continue;
        }
        const QVariant styleSheet = w->property("baseStyleSheet");
        if (styleSheet.isValid()) SetScaledStyleSheet(*w, styleSheet.toString());
        if (label && label->property("fullText").isValid()) ShowFitted(*label);
    }
    AlignColumnsOverList(*this);
    if (afterRescale) afterRescale();
}

QWidget* HostDialog::Control(int id) const {
    return findChild<QWidget*>(QString("id%1").arg(id));
}

void HostDialog::AfterEvent() {
    if (behaviour_.Ended() && isVisible()) done(behaviour_.Result());
}

void HostDialog::reject() {
    behaviour_.OnCancel();
    AfterEvent();
}

void HostDialog::closeEvent(QCloseEvent* event) {
    // The close box and Alt+F4 reach the behaviour apart from Esc; a window
    // that stays open refuses the close.
    if (!isVisible()) {
        event->accept();
        return;
    }
    behaviour_.OnClose();
    AfterEvent();
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

void HostDialog::accept() {
    behaviour_.OnOK();
    AfterEvent();
}

void HostDialog::SetTimer(int timerId, int intervalMs) {
    QTimer*& timer = timers_[timerId];
    if (!timer) {
        timer = new QTimer(this);
        // A precise timer schedules each tick from the previous deadline: a coarse
        // one may stretch the period, and a paced transfer with it.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, timerId] {
            behaviour_.OnTimer(timerId);
            AfterEvent();
        });
    }
    timer->start(intervalMs);
}

void HostDialog::KillTimer(int timerId) {
    auto it = timers_.find(timerId);
    if (it != timers_.end() && it->second) it->second->stop();
}

void HostDialog::Wire() {
    for (QWidget* w : findChildren<QWidget*>()) {
        const auto id = ui::ControlIdOf(S(w->objectName()));
        if (!id) continue;
        const int cid = *id;
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            // The behaviour decides which button is the default one.
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [this, cid] {
                if (cid == ui::kIdOk) {
                    behaviour_.OnOK();
                } else if (cid == ui::kIdCancel) {
                    behaviour_.OnCancel();
                } else {
                    behaviour_.OnCommand(cid);
                }
                AfterEvent();
            });
        } else if (auto* box = qobject_cast<QAbstractButton*>(w)) {  // check and radio boxes
            connect(box, &QAbstractButton::clicked, this, [this, cid] {
                behaviour_.OnCommand(cid);
                AfterEvent();
            });
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            if (IsReport(tree)) {
                connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, cid, tree] {
                    const auto items = tree->selectedItems();
                    behaviour_.OnListItemChanged(
                        cid, items.isEmpty() ? -1 : tree->indexOfTopLevelItem(items.first()));
                    AfterEvent();
                });
                connect(tree, &QTreeWidget::itemChanged, this,
                        [this, cid, tree](QTreeWidgetItem* item, int) {
                            behaviour_.OnListItemChanged(cid, tree->indexOfTopLevelItem(item));
                            AfterEvent();
                        });
                connect(tree, &QTreeWidget::itemDoubleClicked, this,
                        [this, cid, tree](QTreeWidgetItem* item, int) {
                            behaviour_.OnListDoubleClick(cid, tree->indexOfTopLevelItem(item));
                            AfterEvent();
                        });
                tree->viewport()->installEventFilter(this);
                tree->installEventFilter(this);  // Enter and Space on the selected line
                // The list keeps its right presses (the update gesture is a right
                // double-click on the main window's list): a context menu of the
                // window, opened on the first press, would take the second.
                tree->setContextMenuPolicy(Qt::PreventContextMenu);
            } else {
                connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, cid] {
                    behaviour_.OnTreeSelChanged(cid);
                    AfterEvent();
                });
            }
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            connect(list, &QListWidget::itemDoubleClicked, this,
                    [this, cid, list](QListWidgetItem* item) {
                        behaviour_.OnListDoubleClick(cid, list->row(item));
                        AfterEvent();
                    });
        }
    }
}

bool HostDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* tree = qobject_cast<QTreeWidget*>(watched);
        const auto id =
            tree && IsReport(tree) ? ui::ControlIdOf(S(tree->objectName())) : std::nullopt;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const auto items = tree ? tree->selectedItems() : QList<QTreeWidgetItem*>();
        if (id && plain && !items.isEmpty()) {
            QTreeWidgetItem* item = items.first();
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Not taken: the dialog's default button hears it.
                if (behaviour_.OnListEnter(*id, tree->indexOfTopLevelItem(item))) {
                    AfterEvent();
                    return true;
                }
            } else if (key->key() == Qt::Key_Space && HasChecks(tree)) {
                // The selected line's check box, whichever cell has the focus;
                // the change is the operator's and raises its event.
                item->setCheckState(
                    0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
                return true;
            }
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* tree = qobject_cast<QTreeWidget*>(watched->parent());
        const auto id = tree ? ui::ControlIdOf(S(tree->objectName())) : std::nullopt;
        if (id && mouse->button() == Qt::RightButton) {
            behaviour_.OnListRightDoubleClick(*id);
            AfterEvent();
            return true;
        }
        // A left double-click on no line gives no itemDoubleClicked; the list
        // hears of it all the same (the hidden gesture is made on the empty list).
        if (id && mouse->button() == Qt::LeftButton && !tree->itemAt(mouse->position().toPoint())) {
            behaviour_.OnListDoubleClick(*id, -1);
            AfterEvent();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QtWindow::QtWindow(HostDialog& dialog) : dialog_(dialog) {
    dialog_.afterRescale = [this] {
        for (const auto& [id, columns] : columns_) SetColumnWidths(id);
    };
}

QtWindow::~QtWindow() {
    dialog_.afterRescale = nullptr;
    if (busy_) QGuiApplication::restoreOverrideCursor();
}

template <typename T>
T* QtWindow::Get(int id) const {
    return qobject_cast<T*>(dialog_.Control(id));
}

void QtWindow::SetText(int id, const std::string& text) {
    QWidget* w = dialog_.Control(id);
    const QSignalBlocker block(w);
    if (auto* label = qobject_cast<QLabel*>(w))
        SetFittedText(*label, Q(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(Q(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(Q(text));
}

std::string QtWindow::Text(int id) const {
    QWidget* w = dialog_.Control(id);
    if (auto* label = qobject_cast<QLabel*>(w))
        return S(label->property("fullText").isValid() ? label->property("fullText").toString()
                                                       : label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return S(button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return S(edit->text());
    return "";
}

void QtWindow::Enable(int id, bool enabled) {
    QWidget* w = dialog_.Control(id);
    if (!w) return;
    // The keyboard stays with the window, not with the next control in line: a
    // key meant for the list must not press a button (Space on Cancel).
    if (!enabled && w->hasFocus()) dialog_.setFocus();
    w->setEnabled(enabled);
}
bool QtWindow::IsEnabled(int id) const {
    QWidget* w = dialog_.Control(id);
    return w && w->isEnabled();
}
void QtWindow::Show(int id, bool visible) {
    if (QWidget* w = dialog_.Control(id)) w->setVisible(visible);
}
bool QtWindow::IsVisible(int id) const {
    QWidget* w = dialog_.Control(id);
    return w && !w->isHidden();
}
void QtWindow::SetFocus(int id) {
    if (QWidget* w = dialog_.Control(id)) w->setFocus();
}
void QtWindow::SetLimitText(int id, int maxChars) {
    if (auto* edit = Get<QLineEdit>(id)) edit->setMaxLength(maxChars > 0 ? maxChars : 32767);
}
void QtWindow::SetBackground(int id, ui::Rgb c) {
    if (QWidget* w = dialog_.Control(id)) {
        w->setStyleSheet(QString("background-color: rgb(%1,%2,%3);").arg(c.r).arg(c.g).arg(c.b));
    }
}
void QtWindow::SetDefaultButton(int id, bool isDefault) {
    if (auto* button = Get<QPushButton>(id)) button->setDefault(isDefault);
}

void QtWindow::SetBanner(int id, const std::vector<ui::ColouredText>& pieces) {
    auto* label = Get<QLabel>(id);
    if (!label) return;
    // The control's own look is kept aside while the banner covers it.
    if (!label->property("ownText").isValid()) {
        label->setProperty("ownText", label->text());
        label->setProperty("ownStyle", label->styleSheet());
        label->setProperty("ownFormat", static_cast<int>(label->textFormat()));
    }
    if (pieces.empty()) {
        label->setProperty("bannerText", QVariant());
        label->setProperty("bannerHtml", QVariant());
        label->setTextFormat(static_cast<Qt::TextFormat>(label->property("ownFormat").toInt()));
        // At the window's present size, not the one the banner was put up at.
        const QVariant base = label->property("baseStyleSheet");
        if (base.isValid())
            SetScaledStyleSheet(*label, base.toString());
        else
            label->setStyleSheet(label->property("ownStyle").toString());
        label->setText(label->property("ownText").toString());
        return;
    }
    QString plain, html;
    for (const auto& piece : pieces) {
        plain += Q(piece.text);
        html += QString("<span style=\"color: rgb(%1,%2,%3)\">%4</span>")
                    .arg(piece.colour.r)
                    .arg(piece.colour.g)
                    .arg(piece.colour.b)
                    .arg(Q(piece.text).toHtmlEscaped().replace(" ", "&nbsp;"));
    }
    label->setProperty("bannerText", plain);
    label->setProperty("bannerHtml", html);
    DrawBanner(*label);
}

void DrawBanner(QLabel& banner) {
    QLabel* label = &banner;
    const QString plain = label->property("bannerText").toString();
    const QString html = label->property("bannerHtml").toString();
    // As large as the control lets the whole text be.
    QFont font = label->font();
    font.setBold(true);
    int pixels = std::max(8, label->height() - 8);
    for (; pixels > 8; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(plain) <= label->width() - 24) break;
    }
    label->setStyleSheet(QString("QLabel { background: black; padding-left: 12px;"
                                 " font-weight: bold; font-size: %1px; }")
                             .arg(pixels));
    label->setTextFormat(Qt::RichText);
    label->setText(html);
}

void QtWindow::SetCheck(int id, bool checked) {
    if (auto* box = Get<QAbstractButton>(id)) {
        const QSignalBlocker block(box);
        box->setChecked(checked);
    }
}
bool QtWindow::IsChecked(int id) const {
    auto* box = Get<QAbstractButton>(id);
    return box && box->isChecked();
}
void QtWindow::SetCaption(const std::string& caption) {
    dialog_.setWindowTitle(Q(caption));
}
std::string QtWindow::Caption() const {
    return S(dialog_.windowTitle());
}

void QtWindow::AddSystemMenuEntry(int command, const std::string& text) {
    // The desktop's own window menu can not take entries here; the window's
    // context menu (right click on its background, not on a report list)
    // carries them instead.
    auto* action = new QAction(Q(text), &dialog_);
    QObject::connect(action, &QAction::triggered, &dialog_, [this, command] {
        dialog_.behaviour().OnSysCommand(command);
        dialog_.AfterEvent();
    });
    if (dialog_.actions().isEmpty()) {
        auto* separator = new QAction(&dialog_);
        separator->setSeparator(true);
        dialog_.addAction(separator);
    }
    dialog_.addAction(action);
    dialog_.setContextMenuPolicy(Qt::ActionsContextMenu);
    if (dialog_.findChild<QShortcut*>("contextMenuKey")) return;
    // The keyboard reaches the entries as well: Shift+F10 and the Menu key open
    // them at the control that has the focus.
    for (const QKeySequence& key :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(key, &dialog_);
        shortcut->setObjectName("contextMenuKey");
        QObject::connect(shortcut, &QShortcut::activated, &dialog_, [this] {
            QWidget* at = dialog_.focusWidget() ? dialog_.focusWidget() : &dialog_;
            QMenu::exec(dialog_.actions(), at->mapToGlobal(at->rect().center()), nullptr, &dialog_);
        });
    }
}

namespace {

// Eats the operator's input while it is in place; everything else passes.
class InputSwallower final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

void QtWindow::ShowBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // The window serves no events until the step ends: what it says now is
        // painted now.
        dialog_.repaint();
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

void QtWindow::DiscardQueuedInput() {
    // What waits in the queue now came while the window was busy; it is taken
    // from the queue and dropped. Paint, timers and the rest are served as usual.
    InputSwallower swallower;
    QCoreApplication::instance()->installEventFilter(&swallower);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&swallower);
}

void QtWindow::ListSetColumns(int id, const std::vector<ui::Column>& columns) {
    auto* list = Get<QTreeWidget>(id);
    if (!list) return;
    columns_[id] = columns;
    const QSignalBlocker block(list);
    list->setColumnCount(static_cast<int>(columns.size()));
    QStringList headings;
    for (const auto& column : columns) headings << Q(column.heading);
    list->setHeaderLabels(headings);
    SetColumnWidths(id);
}

void QtWindow::SetColumnWidths(int id) {
    auto* list = Get<QTreeWidget>(id);
    if (!list) return;
    const auto& columns = columns_[id];
    const QSignalBlocker block(list);
    for (size_t i = 0; i < columns.size(); ++i) {
        // The check box shares the first column with the line number.
        list->setColumnWidth(static_cast<int>(i),
                             Scaled(columns[i].width, dialog_.ScaleX()) +
                                 (i == 0 && HasChecks(list) ? Scaled(24, dialog_.TextScale()) : 0));
    }
    AlignHeaderCaptions(dialog_, *list, columns);
}

void QtWindow::ListSetColours(int id, ui::Rgb bg, ui::Rgb textBg, ui::Rgb text) {
    if (auto* list = Get<QTreeWidget>(id)) {
        if (!dynamic_cast<KeepTextColour*>(list->itemDelegate()))
            list->setItemDelegate(new KeepTextColour(list));
        SetScaledStyleSheet(
            *list,
            QString("QTreeWidget { background-color: rgb(%1,%2,%3); color: rgb(%4,%5,%6); }"
                    // Rows as tall as the progress bars laid over them in a run.
                    " QTreeWidget::item { background-color: rgb(%7,%8,%9); height: 22px; }"
                    // The selection: a lighter bar in a frame; the text keeps its
                    // colour, so a failed line never reads as a passed one.
                    " QTreeWidget::item:selected { background-color: rgb(60,60,60);"
                    " border-top: 1px solid rgb(150,150,150);"
                    " border-bottom: 1px solid rgb(150,150,150); }"
                    // A check box drawn in both states on the black list, whatever
                    // the text colour (black during a run).
                    " QTreeWidget::indicator { width: 11px; height: 11px;"
                    " border: 1px solid rgb(200,200,200); background-color: rgb(0,0,0); }"
                    " QTreeWidget::indicator:checked { background-color: rgb(0,255,0);"
                    " border: 1px solid rgb(200,200,200); }"
                    " QTreeWidget::indicator:disabled { border-color: rgb(120,120,120); }"
                    " QTreeWidget::indicator:checked:disabled { background-color: rgb(0,160,0); }"
                    // A disabled list draws its text grey, whatever its colour,
                    // as the gang run relies on while it holds the list.
                    " QTreeWidget:disabled { color: rgb(160,160,160); }")
                .arg(bg.r)
                .arg(bg.g)
                .arg(bg.b)
                .arg(text.r)
                .arg(text.g)
                .arg(text.b)
                .arg(textBg.r)
                .arg(textBg.g)
                .arg(textBg.b));
    }
}

void QtWindow::ListDeleteAll(int id) {
    if (auto* list = Get<QTreeWidget>(id)) {
        const QSignalBlocker block(list);
        list->clear();
    }
}

int QtWindow::ListInsert(int id, int row, const std::string& firstColumn) {
    auto* list = Get<QTreeWidget>(id);
    if (!list) return -1;
    const QSignalBlocker block(list);
    if (row < 0 || row > list->topLevelItemCount()) row = list->topLevelItemCount();
    auto* item = new QTreeWidgetItem;
    if (HasChecks(list)) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    item->setText(0, Q(firstColumn));
    const auto& columns = columns_[id];
    for (size_t c = 0; c < columns.size(); ++c) {
        const Qt::Alignment align = columns[c].align == ui::Align::Right    ? Qt::AlignRight
                                    : columns[c].align == ui::Align::Centre ? Qt::AlignHCenter
                                                                            : Qt::AlignLeft;
        item->setTextAlignment(static_cast<int>(c), align | Qt::AlignVCenter);
    }
    list->insertTopLevelItem(row, item);
    return row;
}

QTreeWidgetItem* QtWindow::Row(int id, int row) const {
    auto* list = Get<QTreeWidget>(id);
    return list ? list->topLevelItem(row) : nullptr;
}

void QtWindow::ListSetText(int id, int row, int column, const std::string& text) {
    if (QTreeWidgetItem* item = Row(id, row)) {
        const QSignalBlocker block(item->treeWidget());
        item->setText(column, Q(text));
    }
}
std::string QtWindow::ListText(int id, int row, int column) const {
    QTreeWidgetItem* item = Row(id, row);
    return item ? S(item->text(column)) : "";
}
int QtWindow::ListCount(int id) const {
    auto* list = Get<QTreeWidget>(id);
    return list ? list->topLevelItemCount() : 0;
}
void QtWindow::ListSetCheck(int id, int row, bool checked) {
    if (QTreeWidgetItem* item = Row(id, row)) {
        const QSignalBlocker block(item->treeWidget());
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}
bool QtWindow::ListCheck(int id, int row) const {
    QTreeWidgetItem* item = Row(id, row);
    return item && item->checkState(0) == Qt::Checked;
}
void QtWindow::ListSelect(int id, int row) {
    auto* list = Get<QTreeWidget>(id);
    if (!list) return;
    const QSignalBlocker block(list);
    list->clearSelection();
    if (QTreeWidgetItem* item = list->topLevelItem(row)) {
        item->setSelected(true);
        list->setCurrentItem(item);
    }
}
int QtWindow::ListSelected(int id) const {
    auto* list = Get<QTreeWidget>(id);
    if (!list) return -1;
    const auto items = list->selectedItems();
    return items.isEmpty() ? -1 : list->indexOfTopLevelItem(items.first());
}

void QtWindow::ListSetRowColour(int id, int row, std::optional<ui::Rgb> colour) {
    QTreeWidgetItem* item = Row(id, row);
    if (!item) return;
    const QSignalBlocker block(item->treeWidget());
    for (int c = 0; c < item->columnCount() || c < item->treeWidget()->columnCount(); ++c) {
        // The item's own brush wins over the list's colours, the disabled grey included.
        if (colour)
            item->setForeground(c, QColor(colour->r, colour->g, colour->b));
        else
            item->setData(c, Qt::ForegroundRole, QVariant());
    }
}

void QtWindow::TreeClear(int id) {
    if (auto* tree = Get<QTreeWidget>(id)) {
        const QSignalBlocker block(tree);
        tree->clear();
    }
    nodes_[id].clear();
}
ui::TreeNode QtWindow::TreeAdd(int id, ui::TreeNode parent, const std::string& text) {
    auto* tree = Get<QTreeWidget>(id);
    if (!tree) return ui::kTreeRoot;
    const QSignalBlocker block(tree);
    auto& nodes = nodes_[id];
    QTreeWidgetItem* item = nullptr;
    auto it = nodes.find(parent);
    if (parent != ui::kTreeRoot && it != nodes.end()) {
        item = new QTreeWidgetItem(it->second);
    } else {
        item = new QTreeWidgetItem(tree);
    }
    item->setText(0, Q(text));
    const ui::TreeNode node = nextNode_++;
    nodes[node] = item;
    return node;
}
std::string QtWindow::TreeText(int id, ui::TreeNode node) const {
    auto nodes = nodes_.find(id);
    if (nodes == nodes_.end()) return "";
    auto it = nodes->second.find(node);
    return it == nodes->second.end() ? "" : S(it->second->text(0));
}
ui::TreeNode QtWindow::TreeSelected(int id) const {
    auto* tree = Get<QTreeWidget>(id);
    auto nodes = nodes_.find(id);
    if (!tree || nodes == nodes_.end()) return ui::kTreeRoot;
    QTreeWidgetItem* current = tree->currentItem();
    for (const auto& [node, item] : nodes->second) {
        if (item == current) return node;
    }
    return ui::kTreeRoot;
}
void QtWindow::TreeSelect(int id, ui::TreeNode node) {
    auto* tree = Get<QTreeWidget>(id);
    auto nodes = nodes_.find(id);
    if (!tree || nodes == nodes_.end()) return;
    auto it = nodes->second.find(node);
    const QSignalBlocker block(tree);
    tree->setCurrentItem(it == nodes->second.end() ? nullptr : it->second);
}
std::vector<ui::TreeNode> QtWindow::TreeChildren(int id, ui::TreeNode parent) const {
    std::vector<ui::TreeNode> children;
    auto nodes = nodes_.find(id);
    if (nodes == nodes_.end()) return children;
    QTreeWidgetItem* parentItem = nullptr;
    if (parent != ui::kTreeRoot) {
        auto it = nodes->second.find(parent);
        if (it == nodes->second.end()) return children;
        parentItem = it->second;
    }
    for (const auto& [node, item] : nodes->second) {
        if (item->parent() == parentItem) children.push_back(node);
    }
    return children;
}

void QtWindow::ListBoxClear(int id) {
    if (auto* list = Get<QListWidget>(id)) list->clear();
}
void QtWindow::ListBoxAdd(int id, const std::string& text) {
    if (auto* list = Get<QListWidget>(id)) list->addItem(Q(text));
}
int QtWindow::ListBoxCount(int id) const {
    auto* list = Get<QListWidget>(id);
    return list ? list->count() : 0;
}
std::string QtWindow::ListBoxText(int id, int row) const {
    auto* list = Get<QListWidget>(id);
    return list && list->item(row) ? S(list->item(row)->text()) : "";
}

void QtWindow::ListBoxInsert(int id, int row, const std::string& text) {
    auto* list = Get<QListWidget>(id);
    if (list && row >= 0 && row <= list->count()) list->insertItem(row, Q(text));
}
void QtWindow::ListBoxDelete(int id, int row) {
    auto* list = Get<QListWidget>(id);
    if (list && list->item(row)) delete list->takeItem(row);
}
void QtWindow::ListBoxSetRowColour(int id, int row, std::optional<ui::Rgb> colour) {
    auto* list = Get<QListWidget>(id);
    QListWidgetItem* item = list ? list->item(row) : nullptr;
    if (!item) return;
    if (colour)
        item->setForeground(QColor(colour->r, colour->g, colour->b));
    else
        item->setData(Qt::ForegroundRole, QVariant());
}
void QtWindow::ListBoxSetTopIndex(int id, int row) {
    auto* list = Get<QListWidget>(id);
    if (list && list->item(row))
        list->scrollToItem(list->item(row), QAbstractItemView::PositionAtTop);
}
int QtWindow::ListBoxTopIndex(int id) const {
    auto* list = Get<QListWidget>(id);
    if (!list) return 0;
    const QListWidgetItem* item = list->itemAt(0, 0);
    return item ? list->row(item) : 0;
}
void QtWindow::ListBoxSelect(int id, int row) {
    if (auto* list = Get<QListWidget>(id)) list->setCurrentRow(row);
}
int QtWindow::ListBoxSelected(int id) const {
    auto* list = Get<QListWidget>(id);
    return list ? list->currentRow() : -1;
}

void QtWindow::ProgressSetRange(int id, int low, int high) {
    if (auto* bar = Get<QProgressBar>(id)) bar->setRange(low, high);
}
void QtWindow::ProgressSetPos(int id, int pos) {
    if (auto* bar = Get<QProgressBar>(id)) bar->setValue(pos);
}
int QtWindow::ProgressPos(int id) const {
    auto* bar = Get<QProgressBar>(id);
    return bar ? bar->value() : 0;
}
void QtWindow::AnimationPlay(int id, bool playing) {
    // A busy bar stands in for the animation: it moves while the work goes on.
    if (auto* bar = Get<QProgressBar>(id)) bar->setRange(0, playing ? 0 : 1);
}

}  // namespace qthost
