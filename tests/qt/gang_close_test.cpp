// The main window on screen during a gang run: Esc and the close box reach the
// behaviour as a real window delivers them (a key press, a close event).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "base/ini_file.h"
#include "console/main_dlg.h"
#include "qt/qt_host.h"
#include "support/console_bench.h"
#include "support/loaded_store.h"

namespace {

QDialog* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "main_dlg" && w->isVisible()) return static_cast<QDialog*>(w);
    }
    return nullptr;
}

// Esc during the run cancels it and the window stays with the results; the
// close box then writes the run's history-log entry and closes the window.
TEST(QtHost, EscDuringAGangRunCancelsItAndTheCloseBoxKeepsTheRecord) {
    testing_support::ConsoleBench bench(2);
    for (int n = 1; n <= 2; ++n)
        testing_support::PutStore(bench.station, n, testing_support::LoadedStore({0xC0, 0xFF}));
    bench.Set(1, "faults=epv-stall");
    const std::string log = bench.console.PathOf(operations::kHistoryLogFile);
    base::WriteProfileString(bench.console.PathOf(operations::kSettingsFile),
                             operations::kLogSection, operations::kAutoSaveLog, "1");
    std::ofstream(log) << "earlier\r\n";
    qthost::QtHost host(bench.clock);
    console::CMainDlg dlg(host, *bench.bridge, bench.console);
    bool started = false, openAfterEsc = false, closeRefused = false, closeAccepted = false;
    std::string caption, logAfterEsc;
    QTimer::singleShot(300, [&] {
        QDialog* top = ShownMainWindow();
        if (!top) return;  // the window never opened: the checks below fail
        auto* start = top->findChild<QPushButton*>("id1001");
        if (!start) return;
        start->click();
        started = dlg.gang.phase == console::GangRunPhase::Running;
        QWidget* focus = top->focusWidget() ? top->focusWidget() : top;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(focus, &esc);
        openAfterEsc = top->isVisible();
        caption = start->text().toStdString();
        std::ifstream in(log, std::ios::binary);
        logAfterEsc.assign(std::istreambuf_iterator<char>(in), {});
        QCloseEvent closeBox;
        QApplication::sendEvent(top, &closeBox);
        closeAccepted = closeBox.isAccepted();
        closeRefused = top->isVisible();
        if (closeRefused) top->done(QDialog::Rejected);  // the test must end either way
    });
    host.RunModal(dlg);
    EXPECT_TRUE(started);
    EXPECT_TRUE(openAfterEsc);
    EXPECT_EQ(caption, "&Back");
    EXPECT_EQ(logAfterEsc, "earlier\r\n");
    EXPECT_FALSE(closeRefused);
    EXPECT_TRUE(closeAccepted);
    EXPECT_EQ(bench.Count("BridgeClose => 0"), 2);
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("  Operation: On-line E.P.V\r\n"
                              "No.01 | OV10A116SP   | blinky          .mot | Unknown error!\r\n"
                              "No.02 | OV10A116SP   | blinky          .mot | "),
              std::string::npos)
        << text.str();
}

}  // namespace
