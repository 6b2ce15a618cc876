// What an operator at a fixture sees and types, on the Qt host offscreen: a
// selected failed line drawn red, the header line naming the columns of each
// phase, the verdict over the picture, Enter and Space, and the keyboard back
// in the window once a dialog is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "base/ini_file.h"
#include "console/main_dlg.h"
#include "qt/qt_host.h"
#include "qt/qt_window.h"
#include "support/console_bench.h"
#include "support/loaded_store.h"

namespace {

class Dummy : public ui::Dialog {
public:
    Dummy(ui::Host& host, const char* layout) : Dialog(host, layout) {}
};

template <typename Is>
int Count(const QImage& image, const QRect& area, Is is) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.rect().contains(x, y) && is(image.pixelColor(x, y))) ++n;
        }
    }
    return n;
}

const auto kRed = [](QColor c) { return c.red() > 150 && c.green() < 120 && c.blue() < 120; };
const auto kWhite = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };

// A selected result line keeps its colour: the failed one is drawn red, never
// white on the selection bar, with the list held (disabled) as after a run and
// with it in the operator's hands; the selection still shows.
TEST(LineOperator, ASelectedFailedLineIsDrawnRed) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy behaviour(host, "main_dlg");
    qthost::HostDialog dialog(behaviour);
    std::string error;
    ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "main_dlg", error)) << error;
    dialog.show();
    QApplication::processEvents();
    qthost::QtWindow window(dialog);
    window.ListSetColumns(1000, {{"SN", ui::Align::Right, 40},
                                 {"Status", ui::Align::Left, 232},
                                 {"Operation result information", ui::Align::Left, 279}});
    window.ListSetColours(1000, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    for (int row = 0; row < 2; ++row) {
        window.ListInsert(1000, row, "0" + std::to_string(row + 1));
        window.ListSetText(1000, row, 1, "Break during programming!");
        window.ListSetRowColour(1000, row, ui::Rgb{255, 64, 64});
    }
    auto* list = dialog.findChild<QTreeWidget*>("id1000");
    ASSERT_NE(list, nullptr);
    const auto status = [&](int row) {
        const QRect line = list->visualItemRect(list->topLevelItem(row));
        return QRect(list->header()->sectionPosition(1), line.top() + 2, list->columnWidth(1),
                     line.height() - 4);
    };
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "list enabled" : "list disabled");
        window.Enable(1000, enabled);
        window.ListSelect(1000, 1);
        if (enabled) list->setFocus();
        QApplication::processEvents();
        const QImage image = list->viewport()->grab().toImage();
        const int selectedRed = Count(image, status(1), kRed);
        EXPECT_GT(selectedRed, 20);
        EXPECT_EQ(Count(image, status(1), kWhite), 0);
        // Drawn as the unselected line is, give or take the bar's edges.
        EXPECT_GT(selectedRed, Count(image, status(0), kRed) * 2 / 3);
        // The selection shows: its bar differs from the black of the other line.
        const QRect bar(status(1).right() - 20, status(1).top(), 10, status(1).height());
        EXPECT_GT(Count(image, bar, [](QColor c) { return c.lightness() > 30; }), 20);
    }
    dialog.hide();
}

QDialog* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "main_dlg" && w->isVisible()) return static_cast<QDialog*>(w);
    }
    return nullptr;
}

QStringList Captions(QWidget* top) {
    QStringList captions;
    auto* header = top->findChild<QLabel*>("header");
    if (!header) return captions;
    for (int i = 0;; ++i) {
        auto* caption = header->findChild<QLabel*>(QString("caption%1").arg(i));
        if (!caption) break;
        if (!caption->isHidden()) captions << caption->text();
    }
    return captions;
}

void Key(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(to, &release);
}

// The real main window through a gang run, driven by keys: Space in the list
// takes a line out, Enter starts, a second Enter does not cancel; the header
// names the columns shown in each phase; the verdict stands over the picture
// until Back.
class MainWindowOnScreen : public testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= 3; ++n)
            testing_support::PutStore(bench.station, n,
                                      testing_support::LoadedStore({0xC0, 0xC1, 0xFF}));
        base::WriteProfileString(bench.console.PathOf(operations::kSettingsFile),
                                 operations::kLogSection, operations::kAutoSaveLog, "0");
    }
    // Runs `steps` in the shown window, then closes it.
    void Run(const std::function<void(QDialog*)>& steps) {
        qthost::QtHost host(bench.clock);
        console::CMainDlg dlg(host, *bench.bridge, bench.console);
        main = &dlg;
        QTimer::singleShot(300, [&] {
            QDialog* top = ShownMainWindow();
            if (top) steps(top);
            if (top && top->isVisible()) top->done(QDialog::Rejected);
        });
        host.RunModal(dlg);
        main = nullptr;
    }
    // Lets the window's timers run for about `ms` of real time, the station's
    // clock going as fast.
    void Wait(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        bench.clock.Advance(std::chrono::milliseconds(ms));
    }

    testing_support::ConsoleBench bench{3};
    console::CMainDlg* main = nullptr;
};

TEST_F(MainWindowOnScreen, KeysAndTheHeaderThroughARun) {
    bench.Set(2, "faults=target-verify");
    bench.Set(3, "faults=epv-stall");  // keeps the run going until Cancel
    QStringList idle, running, results, back;
    bool firstUnchecked = false, spaceBack = false, stillRunning = false;
    bool failedRedDuringRun = false;
    QString banner, bannerAfterBack;
    Run([&](QDialog* top) {
        auto* list = top->findChild<QTreeWidget*>("id1000");
        auto* picture = top->findChild<QLabel*>("id149");
        ASSERT_TRUE(list && picture);
        idle = Captions(top);
        list->setFocus();
        QApplication::processEvents();
        // Space checks and unchecks the selected line, wherever it is selected.
        main->window().ListSelect(1000, 0);
        list->setCurrentItem(list->topLevelItem(0), 2);
        Key(list, Qt::Key_Space);
        firstUnchecked = !main->window().ListCheck(1000, 0);
        Key(list, Qt::Key_Space);
        spaceBack = main->window().ListCheck(1000, 0);

        Key(list, Qt::Key_Return);  // starts
        if (main->gang.phase != console::GangRunPhase::Running) return;
        running = Captions(top);
        // Keys go to the control that has the focus, or to the window itself.
        QWidget* focus =
            top->focusWidget() && top->focusWidget()->isEnabled() ? top->focusWidget() : top;
        Key(focus, Qt::Key_Return);  // a second Enter does nothing
        Key(focus, Qt::Key_Enter);
        Key(focus, Qt::Key_Space);
        stillRunning = main->gang.phase == console::GangRunPhase::Running;
        for (int i = 0; i < 100 && (main->gang.lines[1].phase != console::GangPhase::Failed ||
                                    main->gang.lines[0].phase != console::GangPhase::Done);
             ++i)
            Wait(100);
        failedRedDuringRun = main->gang.phase == console::GangRunPhase::Running &&
                             list->topLevelItem(1)->foreground(1).color() == QColor(255, 64, 64);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(top->focusWidget() ? top->focusWidget() : top, &esc);
        results = Captions(top);
        banner = picture->text();
        top->findChild<QPushButton*>("id1001")->click();  // Back
        back = Captions(top);
        bannerAfterBack = picture->text();
    });
    EXPECT_TRUE(firstUnchecked);
    EXPECT_TRUE(spaceBack);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(failedRedDuringRun);
    const QStringList files{"SN", "Target MCU", "File Name", "Modify Time", "File Size"};
    EXPECT_EQ(idle, files);
    EXPECT_EQ(running, (QStringList{"SN", "Status", "Progress", ""}));
    EXPECT_EQ(results, (QStringList{"SN", "Status", "Operation result information"}));
    EXPECT_EQ(back, files);
    EXPECT_TRUE(banner.contains("PASS&nbsp;1")) << banner.toStdString();
    EXPECT_TRUE(banner.contains("FAIL&nbsp;2")) << banner.toStdString();
    EXPECT_TRUE(banner.contains("No.02,&nbsp;03")) << banner.toStdString();
    EXPECT_EQ(bannerAfterBack.toStdString(), "Orva Family Brisko");
}

// A message box, and a dialog, opened from the main window give the keyboard
// back to the list when they close.
TEST_F(MainWindowOnScreen, TheKeyboardComesBackAfterADialog) {
    QString afterBox, afterDialog;
    Run([&](QDialog* top) {
        auto* list = top->findChild<QTreeWidget*>("id1000");
        ASSERT_NE(list, nullptr);
        top->activateWindow();
        list->setFocus();
        QApplication::processEvents();
        QTimer::singleShot(200, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        // The system menu's About dialog, as the operator opens it.
        main->OnSysCommand(console::CMainDlg::kAboutCommand);
        QApplication::processEvents();
        afterDialog = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "";
        QTimer::singleShot(200, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        top->findChild<QPushButton*>("id1047")->click();  // Help: no manual, a box
        QApplication::processEvents();
        afterBox = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "";
    });
    EXPECT_EQ(afterDialog.toStdString(), "id1000");
    EXPECT_EQ(afterBox.toStdString(), "id1000");
}

}  // namespace
