// Tavik's window on the Qt host, offscreen, driven as the display drives it:
// buttons clicked with the mouse, timer 101's ticks as its timer delivers them,
// the boxes and the save chooser answered through their own widgets. A failed
// unit ends as failed on screen; a test cut short by unplugging keeps what it
// measured and can be saved; the save chooser speaks the tool's language.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "qt/qt_host.h"
#include "selftest/report_file.h"
#include "selftest/self_test_dlg.h"
#include "support/sim_fixture.h"

namespace {

using selftest::CSelfTestDlg;

// Calls `act` with the first visible top-level window of type T once it is
// shown; gives up after about five seconds (the window then stays open, and the
// test's checks tell).
template <typename T>
void WhenShown(std::function<void(T*)> act) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<T*>(w);
            if (window && window->isVisible()) {
                poll->stop();
                poll->deleteLater();
                act(window);
                return;
            }
        }
        if (++*tries > 100) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(50);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a box showed.
struct Shown {
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class TavikOnScreen : public testing::Test {
protected:
    // Runs `steps` in the shown window, then closes it.
    void Run(const std::function<void(QDialog*)>& steps) {
        qthost::QtHost host(bench.clock);
        CSelfTestDlg dlg(host, *bench.bridge);
        QTimer::singleShot(0, [&] {
            QDialog* top = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "selftest_dlg" && w->isVisible())
                    top = static_cast<QDialog*>(w);
            }
            if (top) {
                list = top->findChild<QListWidget*>("id1002");
                steps(top);
            }
            if (top && top->isVisible()) top->done(QDialog::Rejected);
        });
        host.RunModal(dlg);
        list = nullptr;
    }
    // One tick of timer 101 as its timer delivers it, the station's clock moved
    // on by its interval; false when the timer is stopped.
    bool Tick(QDialog* top) {
        for (auto* timer : top->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!timer->isActive()) continue;
            bench.clock.Advance(std::chrono::milliseconds(timer->interval()));
            QTimerEvent tick(timer->timerId());
            QApplication::sendEvent(timer, &tick);
            return true;
        }
        return false;
    }
    // Ticks until `done` holds, at most `ticks` times.
    bool TickUntil(QDialog* top, const std::function<bool()>& done, int ticks = 80) {
        for (int i = 0; i < ticks && !done(); ++i) {
            if (!Tick(top)) return false;
        }
        return done();
    }
    static void Click(QWidget* top, const char* name) {
        auto* button = top->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static bool Enabled(QWidget* top, const char* name) {
        auto* button = top->findChild<QPushButton*>(name);
        return button && button->isEnabled();
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int i = 0; list && i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    bool Red(int row) const {
        return list->item(row) && list->item(row)->foreground().color() == QColor(255, 0, 0);
    }
    // The whole line is in the list's view.
    bool InView(int row) const {
        return list->item(row) &&
               list->viewport()->rect().contains(list->visualItemRect(list->item(row)));
    }

    testing_support::SimBench bench{1};
    QListWidget* list = nullptr;
};

// 2.44 V, 4.26 V and 0.61 V: every item runs, and the test ends with an error
// box naming the three values with their limits, over a list whose last line,
// red and in view, says the test failed.
TEST_F(TavikOnScreen, AUnitWithVoltagesOutOfTheirLimitsEndsAsFailed) {
    bench.Set(1, "selftest_volts=80,E0,20");
    Shown box;
    std::string lastLine;
    bool lastRed = false, lastInView = false, valuesRed = false, saveEnabled = false;
    std::vector<std::string> before;
    Run([&](QDialog* top) {
        ASSERT_TRUE(TickUntil(top, [&] { return Enabled(top, "id1003"); }));
        Click(top, "id1003");
        WhenShown<QMessageBox>([&](QMessageBox* shown) {
            box = {shown->windowTitle().toStdString(), shown->text().toStdString(), shown->icon()};
            const int last = list->count() - 1;
            lastLine = list->item(last)->text().toStdString();
            lastRed = Red(last);
            lastInView = InView(last);
            valuesRed = Red(9) && Red(10) && Red(11);
            for (int i = 0; i < last; ++i) before.push_back(list->item(i)->text().toStdString());
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
        });
        ASSERT_TRUE(TickUntil(top, [&] { return !box.title.empty(); }));
        saveEnabled = Enabled(top, "id1007");
    });
    EXPECT_EQ(box.title, "错误");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text,
              "自动检测失败\n实际测量值超出范围\n"
              "失败项目：检测电源输出电路 - 输出3V     实际测量：2.44V（范围：2.70V ~ 3.30V）\n"
              "失败项目：检测电源输出电路 - 输出5V     实际测量：4.26V（范围：不低于4.50V）\n"
              "失败项目：检测电源输出电路 - 不输出     实际测量：0.61V（范围：不高于0.30V）");
    EXPECT_EQ(lastLine, "自动检测失败：输出3V、输出5V、不输出 实际测量值超出范围");
    EXPECT_TRUE(lastRed);
    EXPECT_TRUE(lastInView);
    EXPECT_TRUE(valuesRed);
    ASSERT_EQ(before.size(), 54u);
    EXPECT_EQ(before[52], "所有自动检测项目已经完成");
    EXPECT_TRUE(saveEnabled);
}

// Unplugged during the scan: the lines so far stay, the out-of-limit value still
// red, the interruption named on a red last line in view; Save writes them.
TEST_F(TavikOnScreen, UnpluggedMidTestWhatWasMeasuredStaysAndIsSavedInChinese) {
    bench.Set(1, "selftest_volts=80,9E,00");
    const std::string folder = bench.temp.path();
    std::vector<std::string> kept, after;
    bool valueRed = false, lastRed = false, lastInView = false, saveEnabled = false,
         startEnabled = true;
    Shown saved;
    Run([&](QDialog* top) {
        ASSERT_TRUE(TickUntil(top, [&] { return Enabled(top, "id1003"); }));
        Click(top, "id1003");
        ASSERT_TRUE(TickUntil(
            top, [&] { return list->count() > 20 && list->item(19)->text().endsWith("正常"); }));
        kept = Lines();
        bench.Set(1, "plugged=0");
        ASSERT_TRUE(Tick(top));
        after = Lines();
        const int last = list->count() - 1;
        valueRed = Red(9);
        lastRed = Red(last);
        lastInView = InView(last);
        saveEnabled = Enabled(top, "id1007");
        startEnabled = Enabled(top, "id1003") || Enabled(top, "id1006");

        WhenShown<QFileDialog>([&](QFileDialog* chooser) {
            WhenShown<QMessageBox>([&](QMessageBox* shown) {
                saved = {shown->windowTitle().toStdString(), shown->text().toStdString(),
                         shown->icon()};
                QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
            });
            // A chooser left open fails the test instead of holding it up.
            QTimer::singleShot(10000, chooser, [chooser] { chooser->reject(); });
            auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
            auto* buttons = chooser->findChild<QDialogButtonBox*>("buttonBox");
            ASSERT_TRUE(name && buttons);
            name->setText(QString::fromStdString(folder + "cut"));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
        });
        Click(top, "id1007");
    });
    ASSERT_GT(kept.size(), 20u);
    auto expected = kept;
    expected.push_back("检测中断：没有检测到Orva族Brisko");
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(valueRed);
    EXPECT_TRUE(lastRed);
    EXPECT_TRUE(lastInView);
    EXPECT_TRUE(saveEnabled);
    EXPECT_FALSE(startEnabled);

    EXPECT_EQ(saved.title, "完成");
    EXPECT_EQ(saved.text, "保存完毕");
    std::string bytes;
    ASSERT_TRUE(selftest::EncodeReport(expected, selftest::ReportEncoding::Gbk, bytes));
    EXPECT_EQ(ReadFile(folder + "cut.txt"), bytes);
}

// With no Qt translation installed, the save chooser's labels, buttons, column
// heads and file types are Chinese; its filter is the tool's own text.
TEST_F(TavikOnScreen, TheSaveChooserSpeaksChineseWithoutQtsTranslations) {
    bench.Set(1, "selftest_no_reply=1");  // fails at once, and Save comes
    const std::string folder = bench.temp.path();
    std::filesystem::create_directory(folder + "shelf");
    std::ofstream(folder + "note.txt") << "abc";
    std::map<std::string, std::string> labels;
    std::vector<std::string> buttons, heads, filters;
    std::map<std::string, std::vector<std::string>> rows;
    bool chooserShown = false;
    Run([&](QDialog* top) {
        ASSERT_TRUE(TickUntil(top, [&] { return Enabled(top, "id1003"); }));
        Click(top, "id1003");
        WhenShown<QMessageBox>([&](QMessageBox* shown) {
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
        });
        ASSERT_TRUE(TickUntil(top, [&] { return Enabled(top, "id1007"); }));
        WhenShown<QFileDialog>([&](QFileDialog* chooser) {
            chooserShown = true;
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
                if (auto* label = chooser->findChild<QLabel*>(name))
                    labels[name] = label->text().toStdString();
            }
            for (auto* box : chooser->findChildren<QDialogButtonBox*>()) {
                for (auto* button : box->buttons()) buttons.push_back(button->text().toStdString());
            }
            if (auto* types = chooser->findChild<QComboBox*>("fileTypeCombo")) {
                for (int i = 0; i < types->count(); ++i)
                    filters.push_back(types->itemText(i).toStdString());
            }
            chooser->setDirectory(QString::fromStdString(folder));
            if (auto* view = chooser->findChild<QTreeView*>("treeView")) {
                QAbstractItemModel* model = view->model();
                for (int c = 0; c < model->columnCount(view->rootIndex()); ++c)
                    heads.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString());
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return model->rowCount(view->rootIndex()) >= 2; }, 5000));
                for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
                    std::vector<std::string> cells;
                    for (int c = 1; c < 3; ++c)
                        cells.push_back(
                            model->index(r, c, view->rootIndex()).data().toString().toStdString());
                    rows[model->index(r, 0, view->rootIndex()).data().toString().toStdString()] =
                        cells;
                }
            }
            QTimer::singleShot(10000, chooser, [chooser] { chooser->reject(); });
            QTest::keyClick(chooser, Qt::Key_Escape);
        });
        Click(top, "id1007");
    });
    EXPECT_TRUE(chooserShown);
    EXPECT_EQ(labels, (std::map<std::string, std::string>{{"fileNameLabel", "文件名称(&N)："},
                                                          {"fileTypeLabel", "文件类型："},
                                                          {"lookInLabel", "查找范围："}}));
    EXPECT_EQ(buttons, (std::vector<std::string>{"保存(&S)", "取消"}));
    EXPECT_EQ(heads, (std::vector<std::string>{"名称", "大小", "类型", "修改日期"}));
    EXPECT_EQ(filters, (std::vector<std::string>{"Text file(*.txt)"}));
    EXPECT_EQ(rows["shelf"], (std::vector<std::string>{"", "文件夹"}));
    EXPECT_EQ(rows["note.txt"], (std::vector<std::string>{"3 字节", "TXT 文件"}));
}

}  // namespace
