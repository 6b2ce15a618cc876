// A programmer pulled out during a gang run, on the Qt host offscreen: its
// line on screen says that it stopped answering while the run goes on, and
// Back, clicked as an operator clicks it, raises no box for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Lets the window's timers run until `done` holds or `limitMs` of real time pass.
bool RunUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(QtHost, APulledOutProgrammerSaysSoOnItsLineAndBackRaisesNoBox) {
    testing_support::ConsoleBench bench(2);
    for (int n = 1; n <= 2; ++n)
        testing_support::PutStore(bench.station, n, testing_support::LoadedStore({0xC0, 0xFF}));
    bench.Set(2, "faults=epv-stall");  // keeps the run going
    const std::string log = bench.console.PathOf(operations::kHistoryLogFile);
    base::WriteProfileString(bench.console.PathOf(operations::kSettingsFile),
                             operations::kLogSection, operations::kAutoSaveLog, "1");
    std::ofstream(log) << "earlier\r\n";
    qthost::QtHost host(bench.clock);
    console::CMainDlg dlg(host, *bench.bridge, bench.console);

    // Every box the window raises is noted and closed, so that none can hang the test.
    std::vector<std::string> boxes;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                boxes.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        }
    });
    boxWatch.start(20);

    bool sawRunning = false, lostWhileRunning = false;
    std::string status, information, otherDuringRun, backCaption;
    QTimer::singleShot(300, [&] {
        QDialog* top = ShownMainWindow();
        if (!top) return;  // the window never opened: the checks below fail
        auto* start = top->findChild<QPushButton*>("id1001");
        auto* list = top->findChild<QTreeWidget*>("id1000");
        if (!start || !list || list->topLevelItemCount() != 2) {
            top->done(QDialog::Rejected);
            return;
        }
        start->click();
        sawRunning = dlg.gang.phase == console::GangRunPhase::Running;
        RunUntil([&] { return list->topLevelItem(1)->text(1) == "Wait for Erasing......"; }, 5000);
        bench.Set(1, "plugged=0");
        lostWhileRunning = RunUntil(
            [&] { return list->topLevelItem(0)->text(1) == "Programmer stopped answering!"; },
            5000);
        status = list->topLevelItem(0)->text(1).toStdString();
        information = list->topLevelItem(0)->text(2).toStdString();
        otherDuringRun = list->topLevelItem(1)->text(1).toStdString();
        lostWhileRunning = lostWhileRunning && dlg.gang.phase == console::GangRunPhase::Running;
        start->click();  // Cancel
        backCaption = start->text().toStdString();
        start->click();                       // Back
        RunUntil([] { return false; }, 300);  // a box would show by now
        top->done(QDialog::Rejected);
    });
    host.RunModal(dlg);
    boxWatch.stop();

    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(lostWhileRunning);
    EXPECT_EQ(status, "Programmer stopped answering!");
    EXPECT_EQ(information, "Pulled out?");
    EXPECT_EQ(otherDuringRun, "Wait for Erasing......");
    EXPECT_EQ(backCaption, "&Back");
    EXPECT_EQ(boxes, std::vector<std::string>{});
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("  Operation: On-line E.P.V\r\n"
                              "No.01Pulled out!!! | Programmer stopped answering!\r\n"
                              "No.02 | OV10A116SP   | blinky          .mot | Unknown error!\r\n"),
              std::string::npos)
        << text.str();
}

}  // namespace
