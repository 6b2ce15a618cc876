// The main window on screen: Esc, the close box and Back's rebuild as a real
// window delivers them (key presses, clicks, close events).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>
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

// What a message box showed, and how it was answered.
struct BoxSeen {
    bool shown = false;
    std::string text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the next message box once it shows: with Enter (its default button)
// when `button` is NoButton, else by clicking `button`. Gives up after two seconds.
void AnswerNextBox(QMessageBox::StandardButton button, BoxSeen& seen) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, button, &seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            poll->stop();
            poll->deleteLater();
            seen.shown = true;
            seen.text = box->text().toStdString();
            if (box->defaultButton())
                seen.defaultButton = box->standardButton(box->defaultButton());
            if (button == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Return);
            else if (box->button(button))
                box->button(button)->click();
            else
                box->reject();
            return;
        }
        if (++*tries > 100) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(20);
}

void PressEscape(QDialog* top) {
    QWidget* focus = top->focusWidget() ? top->focusWidget() : top;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(focus, &esc);
}

// A clock that runs `hook` once, at the next pause: the moment the window is
// held by the programmers.
class HookClock final : public base::Clock {
public:
    explicit HookClock(base::Clock& inner) : inner_(inner) {}
    base::TimePoint Now() const override { return inner_.Now(); }
    void Sleep(base::Duration d) override {
        if (hook) {
            const auto run = std::move(hook);
            hook = nullptr;
            run();
        }
        inner_.Sleep(d);
    }
    std::function<void()> hook;

private:
    base::Clock& inner_;
};

// Esc during the run cancels it and the window stays with the results; the
// close box then asks, and once answered Yes writes the run's history-log
// entry and closes the window.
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
    BoxSeen asked;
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
        AnswerNextBox(QMessageBox::Yes, asked);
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
    EXPECT_TRUE(asked.shown);
    EXPECT_EQ(asked.text, console::CMainDlg::kCloseQuestion);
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

// A second Esc after the one that cancelled goes Back; Esc in the idle window
// asks, Enter there answers No (the default) and the console stays; the close
// box asks the same, and Yes closes.
TEST(QtHost, NoSingleKeyClosesTheConsoleWithProgrammersAttached) {
    testing_support::ConsoleBench bench(2);
    for (int n = 1; n <= 2; ++n)
        testing_support::PutStore(bench.station, n, testing_support::LoadedStore({0xC0, 0xFF}));
    bench.Set(1, "faults=epv-stall");
    qthost::QtHost host(bench.clock);
    console::CMainDlg dlg(host, *bench.bridge, bench.console);
    console::GangRunPhase afterFirst{}, afterSecond{};
    bool openAfterSecond = false, openAfterIdleEsc = false, closeAccepted = false;
    BoxSeen escAsked, closeAsked;
    int closesBefore = -1;
    QTimer::singleShot(300, [&] {
        QDialog* top = ShownMainWindow();
        if (!top) return;
        auto* start = top->findChild<QPushButton*>("id1001");
        if (!start) return;
        start->click();
        PressEscape(top);
        afterFirst = dlg.gang.phase;
        QTest::qWait(400);
        PressEscape(top);
        afterSecond = dlg.gang.phase;
        openAfterSecond = top->isVisible();
        AnswerNextBox(QMessageBox::NoButton, escAsked);
        PressEscape(top);
        openAfterIdleEsc = top->isVisible();
        AnswerNextBox(QMessageBox::Yes, closeAsked);
        closesBefore = bench.Count("BridgeClose => 0");
        QCloseEvent closeBox;
        QApplication::sendEvent(top, &closeBox);
        closeAccepted = closeBox.isAccepted();
        if (top->isVisible()) top->done(QDialog::Rejected);  // the test must end either way
    });
    host.RunModal(dlg);
    EXPECT_EQ(afterFirst, console::GangRunPhase::ResultsShown);
    EXPECT_EQ(afterSecond, console::GangRunPhase::Idle);
    EXPECT_TRUE(openAfterSecond);
    EXPECT_TRUE(escAsked.shown);
    EXPECT_EQ(escAsked.text, console::CMainDlg::kCloseQuestion);
    EXPECT_EQ(escAsked.defaultButton, QMessageBox::No);
    EXPECT_TRUE(openAfterIdleEsc);
    EXPECT_TRUE(closeAsked.shown);
    EXPECT_TRUE(closeAccepted);
    EXPECT_EQ(bench.Count("BridgeClose => 0") - closesBefore, 2);
}

// A second Enter and the second click of a double-click on Back, given while
// Back rebuilds the list, start no run: meanwhile Start is disabled, the
// status line says that the console searches and the cursor waits. A click
// made once the list is shown starts the run.
TEST(QtHost, InputGivenWhileBackRebuildsTheListStartsNoRun) {
    testing_support::ConsoleBench bench(3);
    for (int n = 1; n <= 3; ++n)
        testing_support::PutStore(bench.station, n, testing_support::LoadedStore({0xC0, 0xFF}));
    base::WriteProfileString(bench.console.PathOf(operations::kSettingsFile),
                             operations::kLogSection, operations::kAutoSaveLog, "0");
    HookClock clock(bench.clock);
    qthost::QtHost host(clock);
    console::CMainDlg dlg(host, *bench.bridge, bench.console);
    bool resultsShown = false, startEnabledMeanwhile = true, waitCursor = false;
    std::string statusMeanwhile;
    console::GangRunPhase afterBack = console::GangRunPhase::Running;
    console::GangRunPhase afterLaterClick = console::GangRunPhase::Idle;
    int startsBefore = -1, startsAfter = -1;
    QTimer::singleShot(300, [&] {
        QDialog* top = ShownMainWindow();
        if (!top) return;
        auto* start = top->findChild<QPushButton*>("id1001");
        if (!start) return;
        start->click();
        start->click();  // Cancel
        resultsShown = dlg.gang.phase == console::GangRunPhase::ResultsShown;
        startsBefore = bench.Count("BridgeWrite 53");
        clock.hook = [&, top, start] {
            startEnabledMeanwhile = start->isEnabled();
            statusMeanwhile = dlg.window().Text(console::CMainDlg::kStatus);
            const QCursor* cursor = QGuiApplication::overrideCursor();
            waitCursor = cursor && cursor->shape() == Qt::WaitCursor;
            // What the display delivers only once the window serves its events again.
            const QPointF at = QRectF(start->rect()).center();
            const QPointF global = start->mapToGlobal(at);
            for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QCoreApplication::postEvent(
                    start, new QMouseEvent(
                               type, at, global, Qt::LeftButton,
                               type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                               Qt::NoModifier));
            }
            for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(top,
                                            new QKeyEvent(type, Qt::Key_Return, Qt::NoModifier));
        };
        start->click();  // Back
        QTest::qWait(200);
        afterBack = dlg.gang.phase;
        startsAfter = bench.Count("BridgeWrite 53");
        QTest::mouseClick(start, Qt::LeftButton);
        afterLaterClick = dlg.gang.phase;
        if (afterLaterClick == console::GangRunPhase::Running) start->click();  // Cancel
        top->done(QDialog::Rejected);
    });
    host.RunModal(dlg);
    EXPECT_TRUE(resultsShown);
    EXPECT_FALSE(startEnabledMeanwhile);
    EXPECT_EQ(statusMeanwhile, console::GangRun::kSearchingText);
    EXPECT_TRUE(waitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(afterBack, console::GangRunPhase::Idle);
    EXPECT_EQ(startsAfter, startsBefore);
    EXPECT_EQ(afterLaterClick, console::GangRunPhase::Running);
}

}  // namespace
