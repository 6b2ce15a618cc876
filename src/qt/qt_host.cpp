#include "qt/qt_host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <map>

#include "base/ini_file.h"
#include "qt/qt_window.h"
#include "ui/dialog.h"

namespace qthost {

std::string QtFilter(const std::string& filter) {
    // Windows filters alternate descriptions and patterns, separated by '|'.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1) {
        parts.push_back(filter.substr(start, bar - start));
    }
    if (start < filter.size()) parts.push_back(filter.substr(start));
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;
        std::string patterns = parts[i + 1];
        for (auto& c : patterns) {
            if (c == ';') c = ' ';
        }
        if (!out.empty()) out += ";;";
        // The description usually names the patterns already.
        out +=
            parts[i].find('(') == std::string::npos ? parts[i] + " (" + patterns + ")" : parts[i];
    }
    return out;
}

namespace {}  // namespace

QPoint FramePlaceToKeep(bool maximized, const QRect& normal, const QPoint& framePos,
                        const QPoint& clientPos) {
    if (!maximized) return framePos;
    return normal.topLeft() - (clientPos - framePos);
}

namespace {

std::optional<int> IntOf(const std::string& text) {
    bool ok = false;
    const int value = QString::fromStdString(text).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Puts the window where the settings file says it was left: a size below the
// layout's is raised to it; a place on no screen is dropped (the window then
// opens centred).
void RestorePlace(QWidget& window, const std::string& settings) {
    const auto get = [&](const char* key) {
        return IntOf(base::GetProfileString(settings, kWindowSection, key));
    };
    const auto width = get(kWidthKey), height = get(kHeightKey);
    if (!width || !height) return;
    const QSize size = QSize(*width, *height).expandedTo(window.minimumSize());
    window.resize(size);
    const auto left = get(kLeftKey), top = get(kTopKey);
    if (left && top && QGuiApplication::screenAt(QRect(QPoint(*left, *top), size).center()))
        window.move(*left, *top);
    if (get(kMaximizedKey).value_or(0) == 1) window.setWindowState(Qt::WindowMaximized);
}

void SavePlace(const QWidget& window, const std::string& settings, base::Clock& clock) {
    const bool maximized = window.isMaximized();
    QRect normal = maximized ? window.normalGeometry() : window.geometry();
    // Maximized by the desktop before any normal size was known: the layout's.
    if (!normal.isValid()) normal = QRect(window.geometry().topLeft(), window.minimumSize());
    const QPoint place =
        FramePlaceToKeep(maximized, normal, window.pos(), window.geometry().topLeft());
    const base::ProfileEntry entries[] = {
        {kWindowSection, kLeftKey, std::to_string(place.x())},
        {kWindowSection, kTopKey, std::to_string(place.y())},
        {kWindowSection, kWidthKey, std::to_string(normal.width())},
        {kWindowSection, kHeightKey, std::to_string(normal.height())},
        {kWindowSection, kMaximizedKey, maximized ? "1" : "0"},
    };
    // A convenience: when another program holds the file, the place is not kept.
    base::ChangeProfile(settings, clock, std::span(entries), nullptr);
}

// While a window opened from another one is shown: when it closes, the
// keyboard goes back to the control of the opener that had it.
class FocusReturn {
public:
    explicit FocusReturn(QWidget* owner)
        : owner_(owner), focus_(owner ? owner->focusWidget() : nullptr) {}
    ~FocusReturn() {
        if (!owner_ || !owner_->isVisible()) return;
        owner_->activateWindow();
        if (focus_ && focus_->isEnabled() && focus_->isVisible())
            focus_->setFocus(Qt::OtherFocusReason);
        else
            owner_->setFocus(Qt::OtherFocusReason);
    }
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QPointer<QWidget> owner_;
    QPointer<QWidget> focus_;
};
// The chooser's list in the window's own words: its column heads, and a
// file's size, type and date written as that language writes them (Qt's own
// come from the system's locale and the MIME database, whatever the window says).
class ChooserWordsModel : public QIdentityProxyModel {
public:
    ChooserWordsModel(const ui::ChooserWords& words, QObject* parent)
        : QIdentityProxyModel(parent),
          words_(words),
          locale_(QString::fromStdString(words.locale)) {}

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            static_cast<size_t>(section) < words_.columns.size())
            return QString::fromStdString(words_.columns[static_cast<size_t>(section)]);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() == 0)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        switch (index.column()) {
            case 1:
                return info.isDir() ? QString()
                                    : locale_.formattedDataSize(info.size(), 2,
                                                                QLocale::DataSizeTraditionalFormat);
            case 2:
                if (info.isDir()) return QString::fromStdString(words_.folderType);
                return QString::fromStdString(words_.fileTypeFormat)
                    .arg(info.suffix().toUpper())
                    .trimmed();
            case 3:
                return locale_.toString(info.lastModified(), QLocale::ShortFormat);
            default:
                return QIdentityProxyModel::data(index, role);
        }
    }

private:
    ui::ChooserWords words_;
    QLocale locale_;
};

// Puts the window's own words on a chooser, after its mode is set (which
// would name the accept button anew) and before a file is selected in its list.
void SetWords(QFileDialog& chooser, const std::optional<ui::ChooserWords>& words) {
    if (!words) return;
    const std::pair<QFileDialog::DialogLabel, const std::string*> labels[] = {
        {QFileDialog::LookIn, &words->lookIn},     {QFileDialog::FileName, &words->fileName},
        {QFileDialog::FileType, &words->fileType}, {QFileDialog::Accept, &words->accept},
        {QFileDialog::Reject, &words->reject},
    };
    for (const auto& [label, text] : labels) {
        if (!text->empty()) chooser.setLabelText(label, QString::fromStdString(*text));
    }
    chooser.setProxyModel(new ChooserWordsModel(*words, &chooser));
}

// The chooser's list in columns wide enough to read: the names take the room
// left, the size, type and date columns what their longest entry needs, and
// the window opens large enough for all of them.
void ReadableColumns(QFileDialog& chooser) {
    chooser.setViewMode(QFileDialog::Detail);
    chooser.resize(chooser.sizeHint().expandedTo(QSize(760, 460)));
    auto* view = chooser.findChild<QTreeView*>("treeView");
    if (!view) return;
    // Once shown: showing restores the column widths Qt kept from an earlier chooser.
    QTimer::singleShot(0, view, [view] {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < header->count(); ++c)
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    });
}

}  // namespace

QWidget* QtHost::Owner() const {
    if (!stack_.empty()) return stack_.back();
    return QApplication::activeWindow();
}

int QtHost::RunModal(ui::Dialog& dialog) {
    const FocusReturn focusReturn(Owner());
    HostDialog window(dialog, Owner());
    std::string error;
    if (!LoadLayoutInto(window, dialog.layout(), error)) {
        MessageBox(base::ErrorBox(error));
        return ui::kIdCancel;
    }
    QtWindow controls(window);
    dialog.Attach(&controls);
    dialog.ResetEnd();
    shown_[&dialog] = &window;
    stack_.push_back(&window);
    const bool remembered = !settingsFile_.empty() && dialog.layout() == rememberedLayout_;
    if (remembered) RestorePlace(window, settingsFile_);
    dialog.OnInitDialog();
    const bool shown = !dialog.Ended();
    if (shown) window.exec();
    if (remembered && shown) SavePlace(window, settingsFile_, clock_);
    dialog.OnDestroy();
    stack_.pop_back();
    shown_.erase(&dialog);
    dialog.Attach(nullptr);
    return dialog.Result();
}

void QtHost::SetTimer(ui::Dialog& dialog, int timerId, int intervalMs) {
    auto it = shown_.find(&dialog);
    if (it != shown_.end()) it->second->SetTimer(timerId, intervalMs);
}

void QtHost::KillTimer(ui::Dialog& dialog, int timerId) {
    auto it = shown_.find(&dialog);
    if (it != shown_.end()) it->second->KillTimer(timerId);
}

std::optional<std::string> QtHost::ChooseFileToOpen(const ui::FileChoice& choice) {
    const FocusReturn focusReturn(Owner());
    QString start = QString::fromLocal8Bit(choice.initialName.c_str());
    if (start.isEmpty() && !settingsFile_.empty()) {
        const QString last = QString::fromLocal8Bit(
            base::GetProfileString(settingsFile_, kChooserSection, kLastFolderKey).c_str());
        if (!last.isEmpty() && QFileInfo(last).isDir()) start = last;
    }
    // Qt's chooser would otherwise start where any earlier chooser left off.
    if (start.isEmpty()) start = QDir::currentPath();
    // Qt's own chooser, so that it opens centred over its owner like every window.
    QFileDialog chooser(Owner(), QString::fromLocal8Bit(choice.title.c_str()), start,
                        QString::fromLocal8Bit(QtFilter(choice.filter).c_str()));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    SetWords(chooser, choice.words);
    ReadableColumns(chooser);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return std::nullopt;
    const std::string path = chooser.selectedFiles().first().toLocal8Bit().toStdString();
    NoteChosenFile(path);
    return path;
}

void QtHost::NoteChosenFile(const std::string& path) {
    if (settingsFile_.empty()) return;
    // A convenience: when another program holds the file, the folder is not remembered.
    const base::ProfileEntry entry{
        kChooserSection, kLastFolderKey,
        QFileInfo(QString::fromLocal8Bit(path.c_str())).absolutePath().toLocal8Bit().toStdString()};
    base::ChangeProfile(settingsFile_, clock(), std::span(&entry, 1), nullptr);
}

std::optional<std::string> QtHost::ChooseFileToSave(const ui::FileChoice& choice) {
    const FocusReturn focusReturn(Owner());
    QFileDialog chooser(Owner(), QString::fromLocal8Bit(choice.title.c_str()), QString(),
                        QString::fromLocal8Bit(QtFilter(choice.filter).c_str()));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    // The windows ask about an existing file themselves, in their own words.
    chooser.setOption(QFileDialog::DontConfirmOverwrite);
    SetWords(chooser, choice.words);
    ReadableColumns(chooser);
    chooser.setDefaultSuffix(QString::fromLocal8Bit(choice.defaultExtension.c_str()));
    chooser.selectFile(QString::fromLocal8Bit(choice.initialName.c_str()));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return std::nullopt;
    return chooser.selectedFiles().first().toLocal8Bit().toStdString();
}

bool QtHost::OpenWithDesktop(const std::string& path) {
    const QString file = QString::fromLocal8Bit(path.c_str());
    // A missing file is a failure of its own, whatever the desktop would say.
    if (!QFileInfo::exists(file)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

base::Answer QtHost::MessageBox(const base::Message& message) {
    const FocusReturn focusReturn(Owner());
    QMessageBox box(Owner());
    box.setWindowTitle(QString::fromLocal8Bit(message.title.c_str()));
    box.setText(QString::fromLocal8Bit(message.text.c_str()));
    switch (message.icon) {
        case base::Icon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case base::Icon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case base::Icon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case base::Icon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case base::Icon::Information:
            box.setIcon(QMessageBox::Information);
            break;
    }
    switch (message.buttons) {
        case base::Buttons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case base::Buttons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case base::Buttons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case base::Buttons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    if (message.defaultAnswer) {
        switch (*message.defaultAnswer) {
            case base::Answer::Ok:
                box.setDefaultButton(QMessageBox::Ok);
                break;
            case base::Answer::Cancel:
                box.setDefaultButton(QMessageBox::Cancel);
                break;
            case base::Answer::Yes:
                box.setDefaultButton(QMessageBox::Yes);
                break;
            case base::Answer::No:
                box.setDefaultButton(QMessageBox::No);
                break;
        }
    }
    // A box narrower than its title bar cuts the title off ("完成" over "保存完毕"):
    // it is made as wide as the title, the icon and the title bar's buttons need.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int titleWidth =
            box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarButtonsWidth;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    switch (box.exec()) {
        case QMessageBox::Ok:
            return base::Answer::Ok;
        case QMessageBox::Yes:
            return base::Answer::Yes;
        case QMessageBox::No:
            return base::Answer::No;
        default:
            return base::Answer::Cancel;
    }
}

}  // namespace qthost
