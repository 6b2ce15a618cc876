// How the windows look and where they open on the Qt host, offscreen: the
// header over its columns, check boxes and result colours drawn on the black
// list, fixed window sizes, windows centred over their owner, the file chooser
// starting in the last folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/ini_file.h"
#include "console/discovery.h"
#include "qt/qt_host.h"
#include "qt/qt_window.h"
#include "support/sim_fixture.h"

namespace {

class Dummy : public ui::Dialog {
public:
    Dummy(ui::Host& host, const char* layout) : Dialog(host, layout) {}
};

// Every caption of the header line lies inside its column and has room for its text,
// in the desktop's font and in a large one.
TEST(Presentation, HeaderCaptionsStandOverTheirColumns) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    for (const int pointSize : {0, 8, 11}) {
        SCOPED_TRACE(pointSize);
        Dummy behaviour(host, "main_dlg");
        qthost::HostDialog dialog(behaviour);
        std::string error;
        ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "main_dlg", error)) << error;
        if (pointSize) {
            QFont font = dialog.font();
            font.setPointSize(pointSize);
            dialog.setFont(font);
        }
        dialog.show();
        QApplication::processEvents();
        qthost::QtWindow window(dialog);
        const auto columns = console::MainListColumns();
        window.ListSetColumns(1000, columns);
        auto* list = dialog.findChild<QTreeWidget*>("id1000");
        ASSERT_NE(list, nullptr);
        const char* captions[] = {"SN", "Target MCU", "File Name", "Modify Time", "File Size"};
        for (int i = 0; i < 5; ++i) {
            auto* caption = dialog.findChild<QLabel*>(QString("caption%1").arg(i));
            ASSERT_NE(caption, nullptr) << i;
            EXPECT_EQ(caption->text().toStdString(), captions[i]);
            const QRect at(caption->mapTo(&dialog, QPoint(0, 0)), caption->size());
            const int left =
                list->viewport()->mapTo(&dialog, QPoint(list->header()->sectionPosition(i), 0)).x();
            const int right = left + list->columnWidth(i);
            EXPECT_GE(at.left(), left) << captions[i];
            EXPECT_LE(at.right(), right) << captions[i];
            EXPECT_GE(at.width(), caption->fontMetrics().horizontalAdvance(caption->text()))
                << captions[i];
            const Qt::Alignment expected = columns[i].align == ui::Align::Right ? Qt::AlignRight
                                           : columns[i].align == ui::Align::Centre
                                               ? Qt::AlignHCenter
                                               : Qt::AlignLeft;
            EXPECT_TRUE(caption->alignment() & expected) << captions[i];
        }
        dialog.hide();
    }
}

// Pixels of `image` within `area` for which `is` holds.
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

// After a gang run: the list is disabled, yet each result line is drawn in its
// own colour; an unchecked line's box shows on the black list as a checked one does.
TEST(Presentation, ResultColoursAndCheckBoxesAreDrawnOnTheBlackList) {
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
    for (int row = 0; row < 3; ++row) {
        window.ListInsert(1000, row, "0" + std::to_string(row + 1));
        window.ListSetText(1000, row, 1, "MMMMMMMMMMMMMMMM");
    }
    window.ListSetCheck(1000, 1, true);
    window.ListSetCheck(1000, 2, true);
    window.ListSetRowColour(1000, 1, ui::Rgb{0, 255, 0});
    window.ListSetRowColour(1000, 2, ui::Rgb{255, 64, 64});
    window.Enable(1000, false);
    QApplication::processEvents();

    auto* list = dialog.findChild<QTreeWidget*>("id1000");
    const QImage image = list->viewport()->grab().toImage();
    const auto green = [](QColor c) { return c.green() > 150 && c.red() < 100 && c.blue() < 100; };
    const auto red = [](QColor c) { return c.red() > 150 && c.green() < 120 && c.blue() < 120; };
    const auto lit = [](QColor c) { return std::max({c.red(), c.green(), c.blue()}) > 60; };
    QRect rows[3], boxes[3], status[3];
    for (int row = 0; row < 3; ++row) {
        rows[row] = list->visualItemRect(list->topLevelItem(row));
        boxes[row] = QRect(rows[row].left(), rows[row].top(), 22, rows[row].height());
        status[row] = QRect(list->header()->sectionPosition(1), rows[row].top(),
                            list->columnWidth(1), rows[row].height());
    }
    EXPECT_GT(Count(image, boxes[0], lit), 10) << "the unchecked box is not drawn";
    EXPECT_GT(Count(image, boxes[1], green), 10) << "the checked box is not drawn";
    EXPECT_LT(Count(image, boxes[0], green), Count(image, boxes[1], green));
    EXPECT_GT(Count(image, status[1], green), 20);
    EXPECT_EQ(Count(image, status[1], red), 0);
    EXPECT_GT(Count(image, status[2], red), 20);
    EXPECT_EQ(Count(image, status[2], green), 0);
    EXPECT_EQ(Count(image, status[0], green) + Count(image, status[0], red), 0);

    window.ListSetRowColour(1000, 2, std::nullopt);
    QApplication::processEvents();
    const QImage after = list->viewport()->grab().toImage();
    EXPECT_EQ(Count(after, status[2], red), 0);
    dialog.hide();
}

// Tavik's report: a line's own colour is drawn, and moves with the line when
// another is inserted above it.
TEST(Presentation, AReportLineIsDrawnInItsOwnColour) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy behaviour(host, "selftest_dlg");
    qthost::HostDialog dialog(behaviour);
    std::string error;
    ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "selftest_dlg", error)) << error;
    dialog.show();
    QApplication::processEvents();
    qthost::QtWindow window(dialog);
    for (int row = 0; row < 3; ++row) window.ListBoxAdd(1002, "MMMMMMMMMMMMMMMM 0.00V");
    window.ListBoxSetRowColour(1002, 1, ui::Rgb{255, 0, 0});
    window.ListBoxInsert(1002, 0, "MMMMMMMMMMMMMMMM");
    QApplication::processEvents();

    auto* list = dialog.findChild<QListWidget*>("id1002");
    const auto red = [](QColor c) { return c.red() > 150 && c.green() < 120 && c.blue() < 120; };
    const auto redIn = [&](const QImage& image, int row) {
        return Count(image, list->visualItemRect(list->item(row)), red);
    };
    const QImage image = list->viewport()->grab().toImage();
    EXPECT_GT(redIn(image, 2), 20);
    for (int row : {0, 1, 3}) EXPECT_EQ(redIn(image, row), 0) << row;

    window.ListBoxSetRowColour(1002, 2, std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(redIn(list->viewport()->grab().toImage(), 2), 0);
    dialog.hide();
}

// Every window opens at the size of its layout, and all but those that grow
// (growing_window_test.cpp) keep it; the gang run's bars leave the percentage to
// its column.
TEST(Presentation, WindowsKeepTheirSizeAndTheBarsShowNoText) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    for (const char* layout :
         {"main_dlg", "init_dlg", "about_dlg", "single_oper_dlg", "id_code_set_dlg",
          "power_set_dlg", "file_data_dlg", "erase_dlg", "addr_dlg", "read_dlg", "top_addr_dlg",
          "update_dlg", "selftest_dlg", "selftest_about_dlg"}) {
        Dummy behaviour(host, layout);
        qthost::HostDialog dialog(behaviour);
        std::string error;
        ASSERT_TRUE(qthost::LoadLayoutInto(dialog, layout, error)) << error;
        const std::string name = layout;
        const bool grows = name == "main_dlg" || name == "file_data_dlg" || name == "erase_dlg" ||
                           name == "read_dlg";
        EXPECT_EQ(dialog.minimumSize() == dialog.maximumSize(), !grows) << layout;
        EXPECT_EQ(dialog.size(), dialog.minimumSize()) << layout;
        if (std::string(layout) == "main_dlg") {
            for (int id = 1013; id <= 1020; ++id) {
                auto* bar = dialog.findChild<QProgressBar*>(QString("id%1").arg(id));
                ASSERT_NE(bar, nullptr);
                EXPECT_FALSE(bar->isTextVisible()) << id;
            }
        }
    }
}

// Calls `act` with the file chooser once it is shown; gives up after a few seconds
// (the chooser then stays open, and the test's time-out tells).
void WhenChooserShown(std::function<void(QFileDialog*)> act) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* chooser = qobject_cast<QFileDialog*>(w);
            if (chooser && chooser->isVisible()) {
                poll->stop();
                poll->deleteLater();
                act(chooser);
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

QWidget* VisibleTop(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
}

QPoint Centre(const QWidget* w) {
    return w->frameGeometry().center();
}

// The main window opens centred on the screen, and a dialog, a message box and
// the file chooser opened from it centred over it.
TEST(Presentation, WindowsOpenCentredOverTheirOwner) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy main(host, "main_dlg");
    Dummy power(host, "power_set_dlg");
    std::optional<QPoint> mainCentre, powerCentre, chooserCentre;
    QTimer::singleShot(200, [&] {
        QWidget* top = VisibleTop("main_dlg");
        if (!top) return;
        mainCentre = Centre(top);
        QTimer::singleShot(200, [&] {
            if (QWidget* inner = VisibleTop("power_set_dlg")) {
                powerCentre = Centre(inner);
                static_cast<QDialog*>(inner)->reject();
            }
        });
        host.RunModal(power);
        WhenChooserShown([&](QFileDialog* chooser) {
            chooserCentre = Centre(chooser);
            chooser->reject();
        });
        host.ChooseFileToOpen(
            {"Select load file", "Motorola Format(*.mot)|*.mot", "", "", std::nullopt});
        static_cast<QDialog*>(top)->reject();
    });
    host.RunModal(main);
    ASSERT_TRUE(mainCentre && powerCentre && chooserCentre);
    const QPoint screen = QApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((*mainCentre - screen).manhattanLength(), 2);
    EXPECT_LE((*powerCentre - *mainCentre).manhattanLength(), 2);
    EXPECT_LE((*chooserCentre - *mainCentre).manhattanLength(), 2);
}

// Every column of the choosers can be read: a long file name whole in the name
// column, the size, type and date columns as wide as their widest entry, for
// the chooser to open and the one to save.
TEST(Presentation, FileChoosersShowTheirColumnsWhole) {
    testing_support::TempFolder temp;
    const std::string name = "Orva Family Brisko History of the night shift.mot";
    std::ofstream(temp.path() + name) << "S9030000FC\n";
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        bool looked = false;
        WhenChooserShown([&](QFileDialog* chooser) {
            auto* view = chooser->findChild<QTreeView*>("treeView");
            QAbstractItemModel* model = view ? view->model() : nullptr;
            const bool listed =
                model &&
                QTest::qWaitFor([&] { return model->rowCount(view->rootIndex()) >= 1; }, 5000);
            EXPECT_TRUE(listed);
            if (listed) {
                looked = true;
                EXPECT_TRUE(view->isVisible());
                const QFontMetrics metrics(view->font());
                for (int c = 0; c < model->columnCount(view->rootIndex()); ++c) {
                    const QString text = model->index(0, c, view->rootIndex()).data().toString();
                    // Room for the icon and the margins beside the name.
                    const int needed = metrics.horizontalAdvance(text) + (c == 0 ? 40 : 6);
                    EXPECT_GE(view->header()->sectionSize(c), needed)
                        << "column " << c << " '" << text.toStdString() << "' size "
                        << view->header()->sectionSize(c) << " needed " << needed;
                }
            }
            chooser->reject();
        });
        const ui::FileChoice choice{"Select load file", "Motorola Format(*.mot)|*.mot", ".mot",
                                    save ? temp.path() + "out.mot" : temp.path() + name,
                                    std::nullopt};
        if (save)
            host.ChooseFileToSave(choice);
        else
            host.ChooseFileToOpen(choice);
        EXPECT_TRUE(looked);
    }
}

// The chooser starts in the folder of the last file chosen, kept in the settings
// file; a folder that is gone no longer counts, and a cancelled choice keeps the last one.
TEST(Presentation, FileChooserStartsInTheLastFolder) {
    testing_support::TempFolder temp;
    const std::string first = temp.path() + "first";
    std::filesystem::create_directories(first);
    std::ofstream(first + "/a.mot") << "S9030000FC\n";
    const std::string settings = temp.path() + "Orva Family Brisko.ini";
    base::WriteProfileString(settings, "Log information", "Auto save log", "1");

    base::SteadyClock clock;
    qthost::QtHost host(clock);
    host.SetSettingsFile(settings);
    // Shows the chooser, notes where it starts, and cancels it.
    auto choose = [&](std::string& startedIn) {
        startedIn.clear();
        WhenChooserShown([&startedIn](QFileDialog* chooser) {
            startedIn = QDir(chooser->directory()).canonicalPath().toStdString();
            chooser->reject();
        });
        return host.ChooseFileToOpen(
            {"Select load file", "Motorola Format(*.mot)|*.mot", "", "", std::nullopt});
    };
    const std::string working = QDir::current().canonicalPath().toStdString();
    const std::string canonicalFirst = std::filesystem::canonical(first).string();

    // Nothing kept yet: the chooser starts in the working folder.
    std::string startedIn;
    EXPECT_FALSE(choose(startedIn));
    EXPECT_EQ(startedIn, working);
    EXPECT_EQ(base::GetProfileString(settings, qthost::kChooserSection, qthost::kLastFolderKey),
              "");

    // What a chosen file leaves behind (an accepted chooser does this).
    host.NoteChosenFile(first + "/a.mot");
    EXPECT_EQ(std::filesystem::canonical(
                  base::GetProfileString(settings, qthost::kChooserSection, qthost::kLastFolderKey))
                  .string(),
              canonicalFirst);
    EXPECT_EQ(base::GetProfileString(settings, "Log information", "Auto save log"), "1");

    EXPECT_FALSE(choose(startedIn));
    EXPECT_EQ(startedIn, canonicalFirst);
    EXPECT_FALSE(choose(startedIn));
    EXPECT_EQ(startedIn, canonicalFirst);

    std::filesystem::remove_all(first);
    EXPECT_FALSE(choose(startedIn));
    EXPECT_EQ(startedIn, working);
}

}  // namespace
