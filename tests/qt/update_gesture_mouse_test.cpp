// The hidden update gesture made with the mouse on the main window of the Qt
// host: the events go in at the window, as the display sends them, so that the
// right press reaches the list only if no context menu takes it first. The
// About entry stays on the window's context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <chrono>
#include <string>
#include <vector>

#include "console/main_dlg.h"
#include "qt/qt_host.h"
#include "support/console_bench.h"

namespace {

QDialog* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "main_dlg" && w->isVisible()) return static_cast<QDialog*>(w);
    }
    return nullptr;
}

// Closes every menu and message box that opens, noting what each showed; a
// menu or box that stays open would otherwise hold the test in its own loop.
class Closer {
public:
    Closer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Sweep(); });
        timer_.start(20);
    }
    void Sweep() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            std::string entries;
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) entries += action->text().toStdString() + ";";
            }
            menus.push_back(entries);
            menu->close();
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
            box->accept();
        }
    }

    std::vector<std::string> menus;  // the entries of each menu that opened
    std::vector<std::string> boxes;  // "title: text" of each message box

private:
    QTimer timer_;
};

TEST(UpdateGestureMouse, TheGestureWorksWithTheMouseAndAboutStaysOnTheMenu) {
    testing_support::ConsoleBench bench(1);
    bench.Set(1, "plugged=0");
    qthost::QtHost host(bench.clock);
    console::CMainDlg dlg(host, *bench.bridge, bench.console);
    Closer closer;
    uint32_t afterLeft = 99, afterRight = 99, afterUpdate = 99;
    size_t menusDuringGesture = 99;
    bool ran = false;
    QTimer::singleShot(100, [&] {
        QDialog* top = MainWindow();
        auto* list = top ? top->findChild<QTreeWidget*>("id1000") : nullptr;
        auto* status = top ? top->findChild<QLabel*>("id1002") : nullptr;
        if (!list || !status || !top->windowHandle()) {
            if (top) top->reject();
            return;  // the checks below fail
        }
        QWindow* window = top->windowHandle();
        const QPoint onList = list->viewport()->mapTo(top, list->viewport()->rect().center());
        QTest::mouseDClick(window, Qt::LeftButton, {}, onList);
        afterLeft = dlg.updateGesture;
        QTest::mouseDClick(window, Qt::RightButton, {}, onList);
        afterRight = dlg.updateGesture;
        menusDuringGesture = closer.menus.size();
        // The update starts: its prompt, then no device to update.
        QTest::mouseDClick(window, Qt::LeftButton, {}, onList);
        afterUpdate = dlg.updateGesture;
        // A right click beside the list opens the window's menu.
        const QPoint onStatus = status->mapTo(top, status->rect().center());
        QTest::mouseClick(window, Qt::RightButton, {}, onStatus);
        closer.Sweep();
        ran = true;
        top->reject();
    });
    // Bounds the test if the sequence above never gets to close the window.
    QTimer::singleShot(20000, [] {
        if (QDialog* top = MainWindow()) top->reject();
    });
    host.RunModal(dlg);
    ASSERT_TRUE(ran);
    EXPECT_EQ(afterLeft, 1u);
    EXPECT_EQ(menusDuringGesture, 0u) << "a menu took the right press";
    EXPECT_EQ(afterRight & 0xFF, 2u);
    EXPECT_EQ(afterUpdate, 0u);
    EXPECT_EQ(closer.boxes,
              (std::vector<std::string>{
                  "UPDATE: Enter update mode...\nPlease insert the programmer and then click OK.",
                  "ERROR: No programmer connected!"}));
    ASSERT_EQ(closer.menus.size(), 1u);
    EXPECT_NE(closer.menus[0].find("&About Varnell Brisko"), std::string::npos) << closer.menus[0];
}

}  // namespace
