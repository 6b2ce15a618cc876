// Windows that grow, on the Qt host offscreen: the main window's list, its text
// and the gang run's bars grow with it and come back as they were; the console
// opens where and as large as it was left; the Loading dialog shortens a long
// file name in its middle.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <optional>

#include "base/clock.h"
#include "base/ini_file.h"
#include "qt/qt_host.h"
#include "qt/qt_window.h"
#include "support/sim_fixture.h"

namespace {

class Dummy : public ui::Dialog {
public:
    Dummy(ui::Host& host, const char* layout) : Dialog(host, layout) {}
};

constexpr int kList = 1000;
constexpr int kFirstBar = 1013;

// The main window as a gang run shows it: two lines, the first two bars shown.
void FillAsAGangRun(qthost::QtWindow& window, qthost::HostDialog& dialog) {
    window.ListSetColumns(kList, {{"SN", ui::Align::Right, 40},
                                  {"Status", ui::Align::Left, 232},
                                  {"Operation result information", ui::Align::Left, 279}});
    window.ListSetColours(kList, {0, 0, 0}, {0, 0, 0}, {0, 255, 0});
    for (int row = 0; row < 2; ++row) window.ListInsert(kList, row, "0" + std::to_string(row + 1));
    for (int id : {kFirstBar, kFirstBar + 1}) dialog.Control(id)->show();
}

QRect InDialog(QWidget& dialog, QWidget& widget) {
    return QRect(widget.mapTo(&dialog, QPoint(0, 0)), widget.size());
}

TEST(GrowingWindow, TheListItsTextAndTheBarsGrowWithTheMainWindowAndComeBack) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy behaviour(host, "main_dlg");
    qthost::HostDialog dialog(behaviour);
    std::string error;
    ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "main_dlg", error)) << error;
    qthost::QtWindow window(dialog);
    FillAsAGangRun(window, dialog);
    dialog.show();
    QApplication::processEvents();
    auto* list = dialog.findChild<QTreeWidget*>("id1000");
    ASSERT_NE(list, nullptr);
    const QSize first = dialog.size();
    EXPECT_EQ(first, QSize(620, 342));
    const QImage before = dialog.grab().toImage();
    const QRect listBefore = InDialog(dialog, *list);
    const double pointsBefore = list->font().pointSizeF();
    const int rowBefore = list->visualItemRect(list->topLevelItem(0)).height();
    const int statusBefore = list->columnWidth(1);

    dialog.resize(first * 2);
    QApplication::processEvents();
    const QRect listAfter = InDialog(dialog, *list);
    EXPECT_NEAR(listAfter.width(), 2 * listBefore.width(), 2);
    EXPECT_NEAR(listAfter.height(), 2 * listBefore.height(), 2);
    EXPECT_NEAR(list->font().pointSizeF(), 2 * pointsBefore, 0.01);
    EXPECT_NEAR(list->visualItemRect(list->topLevelItem(0)).height(), 2 * rowBefore, 2);
    EXPECT_NEAR(list->columnWidth(1), 2 * statusBefore, 2);
    // Each bar still lies on its own line, inside it.
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        auto* bar = dialog.findChild<QProgressBar*>(QString("id%1").arg(kFirstBar + row));
        const QRect line(list->viewport()->mapTo(
                             &dialog, list->visualItemRect(list->topLevelItem(row)).topLeft()),
                         list->visualItemRect(list->topLevelItem(row)).size());
        const QRect at = InDialog(dialog, *bar);
        EXPECT_NEAR(at.height(), 36, 2);
        EXPECT_GE(at.top(), line.top() - 2);
        EXPECT_LE(at.bottom(), line.bottom() + 2);
    }

    // Back at its first size the window is drawn as it was before it grew.
    dialog.resize(first);
    QApplication::processEvents();
    EXPECT_EQ(dialog.grab().toImage(), before);
    dialog.hide();
}

// The verdict banner keeps its look at every size: enlarged while results are
// shown, it is drawn again larger, light on black, not left as small text on
// the green picture; taken down, the picture is as the window's size draws it.
TEST(GrowingWindow, TheVerdictBannerGrowsWithTheWindow) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy behaviour(host, "main_dlg");
    qthost::HostDialog dialog(behaviour);
    std::string error;
    ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "main_dlg", error)) << error;
    qthost::QtWindow window(dialog);
    dialog.show();
    QApplication::processEvents();
    constexpr int kPicture = 149;
    auto* banner = dialog.findChild<QLabel*>(QString("id%1").arg(kPicture));
    ASSERT_NE(banner, nullptr);
    const QString picture = banner->styleSheet();
    window.SetBanner(kPicture, {{"PASS 3", {0, 200, 0}}, {"   FAIL 1", {230, 0, 0}}});
    const auto fontPixels = [&] {
        static const QRegularExpression size("font-size: (\\d+)px");
        const auto match = size.match(banner->styleSheet());
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    };
    const int small = fontPixels();
    ASSERT_GT(small, 8);
    const QSize first = dialog.size();
    for (const QSize size : {first * 2, first * 3 / 2}) {
        SCOPED_TRACE(size.width());
        dialog.resize(size);
        QApplication::processEvents();
        EXPECT_TRUE(banner->styleSheet().contains("background: black"))
            << banner->styleSheet().toStdString();
        EXPECT_GE(fontPixels(), small * 13 / 10);
        // The background at the banner's corner is black, not the green picture.
        const QImage drawn = banner->grab().toImage();
        EXPECT_EQ(drawn.pixelColor(2, 2), QColor(Qt::black));
    }
    window.SetBanner(kPicture, {});
    dialog.resize(first);
    QApplication::processEvents();
    EXPECT_EQ(banner->styleSheet(), picture);
    dialog.hide();
}

// The runs of ink in a band of `image` (rows top..bottom), as [first, last]
// columns: ink is what differs from the band's own background (its left edge).
std::vector<std::pair<int, int>> InkRuns(const QImage& image, int left, int right, int top,
                                         int bottom, int gap) {
    const QColor ground = image.pixelColor(left, (top + bottom) / 2);
    std::vector<std::pair<int, int>> runs;
    int blank = gap;
    for (int x = left; x < right; ++x) {
        bool ink = false;
        for (int y = top; y < bottom && !ink; ++y) {
            const QColor c = image.pixelColor(x, y);
            ink = std::abs(c.lightness() - ground.lightness()) > 80;
        }
        if (ink && blank >= gap) runs.push_back({x, x});
        if (ink)
            runs.back().second = x, blank = 0;
        else
            ++blank;
    }
    return runs;
}

// The Read dialog's "+0 ... +F" stands over its columns of bytes, at the first
// size as when the window grows: "+0" centred over the first byte, "+F" over the
// sixteenth.
TEST(GrowingWindow, TheReadHeaderStandsOverItsBytes) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy behaviour(host, "read_dlg");
    qthost::HostDialog dialog(behaviour);
    std::string error;
    ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "read_dlg", error)) << error;
    auto* list = dialog.findChild<QListWidget*>("id1040");
    auto* header = dialog.findChild<QLabel*>("labelColumns");
    ASSERT_TRUE(list && header);
    list->addItem("0x0C000 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF   00");
    dialog.show();
    for (const QSize size : {dialog.size(), dialog.size() * 2}) {
        SCOPED_TRACE(size.width());
        dialog.resize(size);
        QApplication::processEvents();
        const QImage shot = dialog.grab().toImage();
        const qreal column = QFontMetricsF(list->font()).horizontalAdvance(QLatin1Char('0'));
        const int gap = static_cast<int>(column * 0.6);
        const QRect h(header->mapTo(&dialog, QPoint(0, 0)), header->size());
        const QRect row = list->visualItemRect(list->item(0))
                              .translated(list->viewport()->mapTo(&dialog, QPoint(0, 0)));
        const auto heads = InkRuns(shot, h.left(), dialog.width() - 1, h.top(), h.bottom(), gap);
        const auto cells =
            InkRuns(shot, row.left() + 1, row.right(), row.top() + 1, row.bottom() - 1, gap);
        ASSERT_GE(heads.size(), 16u);
        ASSERT_GE(cells.size(), 17u);  // the address, then the bytes
        for (int k : {0, 15}) {
            const double head = (heads[k].first + heads[k].second) / 2.0;
            const double byte = (cells[k + 1].first + cells[k + 1].second) / 2.0;
            EXPECT_LE(std::abs(head - byte), column / 4) << "column " << k;
        }
    }
}

// Only the main window and the Loading, Erase and Read dialogs grow; none of
// them shrinks below its layout's size.
TEST(GrowingWindow, OnlyTheWindowsWithAListOrABarGrow) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    for (const char* layout : {"main_dlg", "file_data_dlg", "erase_dlg", "read_dlg"}) {
        SCOPED_TRACE(layout);
        Dummy behaviour(host, layout);
        qthost::HostDialog dialog(behaviour);
        std::string error;
        ASSERT_TRUE(qthost::LoadLayoutInto(dialog, layout, error)) << error;
        EXPECT_EQ(dialog.minimumSize(), dialog.size());
        EXPECT_GT(dialog.maximumSize().width(), 4000);
        EXPECT_GT(dialog.maximumSize().height(), 4000);
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    }
}

QWidget* VisibleTop(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
}

class RememberedPlace : public ::testing::Test {
protected:
    // Opens the main window, notes its place and size, lets `act` change them,
    // and closes it.
    QRect OpenAndClose(std::function<void(QWidget&)> act = nullptr) {
        std::optional<QRect> seen;
        centre.reset();
        Dummy main(host, "main_dlg");
        QTimer::singleShot(200, [&] {
            QWidget* top = VisibleTop("main_dlg");
            if (!top) return;
            seen = QRect(top->pos(), top->size());
            centre = top->frameGeometry().center();
            if (act) act(*top);
            QApplication::processEvents();
            static_cast<QDialog*>(top)->reject();
        });
        host.RunModal(main);
        EXPECT_TRUE(seen);
        return seen.value_or(QRect());
    }
    std::string Get(const char* key) {
        return base::GetProfileString(settings, qthost::kWindowSection, key);
    }

    std::optional<QPoint> centre;  // of the frame, when last opened
    testing_support::TempFolder temp;
    std::string settings = temp.path() + "Orva Family Brisko.ini";
    base::SteadyClock clock;
    qthost::QtHost host{clock};
};

TEST_F(RememberedPlace, TheConsoleOpensWhereAndAsLargeAsItWasLeft) {
    base::WriteProfileString(settings, "Log information", "Auto save log", "1");
    host.SetSettingsFile(settings);
    host.RememberPlaceOf("main_dlg");
    const QRect screen = QApplication::primaryScreen()->availableGeometry();

    // Nothing kept yet: the layout's size, centred.
    const QRect first = OpenAndClose([](QWidget& top) {
        top.resize(700, 420);
        top.move(20, 30);
    });
    EXPECT_EQ(first.size(), QSize(620, 342));
    ASSERT_TRUE(centre);
    EXPECT_LE((*centre - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(Get(qthost::kLeftKey), "20");
    EXPECT_EQ(Get(qthost::kTopKey), "30");
    EXPECT_EQ(Get(qthost::kWidthKey), "700");
    EXPECT_EQ(Get(qthost::kHeightKey), "420");
    EXPECT_EQ(Get(qthost::kMaximizedKey), "0");
    // The console's own settings stay.
    EXPECT_EQ(base::GetProfileString(settings, "Log information", "Auto save log"), "1");

    EXPECT_EQ(OpenAndClose(), QRect(20, 30, 700, 420));

    // A place on no screen is dropped; a size below the layout's is raised to it.
    base::WriteProfileString(settings, qthost::kWindowSection, qthost::kLeftKey, "9000");
    base::WriteProfileString(settings, qthost::kWindowSection, qthost::kWidthKey, "100");
    const QRect stale = OpenAndClose();
    EXPECT_EQ(stale.size(), QSize(620, 420));
    ASSERT_TRUE(centre);
    EXPECT_LE((*centre - screen.center()).manhattanLength(), 2);
}

TEST_F(RememberedPlace, OtherWindowsAndOtherProgramsKeepNothing) {
    host.SetSettingsFile(settings);
    base::WriteProfileString(settings, "Log information", "Auto save log", "1");
    // Tavik's host is told of no window to remember.
    OpenAndClose([](QWidget& top) { top.resize(700, 420); });
    EXPECT_EQ(Get(qthost::kWidthKey), "");
    host.RememberPlaceOf("file_data_dlg");
    OpenAndClose([](QWidget& top) { top.resize(700, 420); });
    EXPECT_EQ(Get(qthost::kWidthKey), "");
}

// Closed maximized, the console keeps where its frame stood in the normal state,
// as it does when closed in the normal state: under a window manager whose
// decorations put the client area 1 right and 20 down of the frame, opening and
// closing it maximized again and again leaves the place where it was.
TEST(FramePlace, ClosingMaximizedDoesNotCreepByTheDecorations) {
    const QPoint decorations(1, 20);
    QPoint kept(20, 30);
    for (int round = 0; round < 3; ++round) {
        // move(kept) puts the frame there; the normal client area is below its title.
        const QRect normal(kept + decorations, QSize(700, 420));
        // Maximized, the frame is at the screen's corner.
        kept = qthost::FramePlaceToKeep(true, normal, QPoint(0, 0), decorations);
        EXPECT_EQ(kept, QPoint(20, 30)) << "round " << round;
    }
    EXPECT_EQ(
        qthost::FramePlaceToKeep(false, QRect(21, 50, 700, 420), QPoint(20, 30), QPoint(21, 50)),
        QPoint(20, 30));
}

// The Loading dialog's file name: a long one is shortened in its middle and
// fits its line; the behaviour still reads the whole name.
TEST(GrowingWindow, ALongFileNameIsShortenedInTheMiddle) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy behaviour(host, "file_data_dlg");
    qthost::HostDialog dialog(behaviour);
    std::string error;
    ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "file_data_dlg", error)) << error;
    qthost::QtWindow window(dialog);
    dialog.show();
    QApplication::processEvents();
    auto* name = dialog.findChild<QLabel*>("id1030");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(window.Text(1030), "Load file name");

    const std::string longName =
        "a_very_long_program_file_name_from_the_production_line_release_2026_12_candidate_07.mot";
    for (const QSize size : {dialog.size(), dialog.size() * 2}) {
        SCOPED_TRACE(size.width());
        dialog.resize(size);
        window.SetText(1030, longName);
        QApplication::processEvents();
        const QString shown = name->text();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith("a_very")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("07.mot")) << shown.toStdString();
        EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), name->contentsRect().width());
        EXPECT_EQ(window.Text(1030), longName);
        EXPECT_EQ(name->toolTip().toStdString(), longName);
    }
    window.SetText(1030, "blinky.mot");
    EXPECT_EQ(name->text(), "blinky.mot");
    EXPECT_EQ(name->toolTip(), "");
    dialog.hide();
}

}  // namespace

namespace {

// Every caption of every layout fits its control in the desktop's font: none is cut off.
TEST(TextThatFits, EveryCaptionFitsItsControl) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    for (const char* layout :
         {"main_dlg", "init_dlg", "about_dlg", "single_oper_dlg", "id_code_set_dlg",
          "power_set_dlg", "file_data_dlg", "erase_dlg", "addr_dlg", "read_dlg", "top_addr_dlg",
          "update_dlg", "selftest_dlg", "selftest_about_dlg"}) {
        SCOPED_TRACE(layout);
        Dummy behaviour(host, layout);
        qthost::HostDialog dialog(behaviour);
        std::string error;
        ASSERT_TRUE(qthost::LoadLayoutInto(dialog, layout, error)) << error;
        dialog.show();
        QApplication::processEvents();
        for (auto* label : dialog.findChildren<QLabel*>()) {
            if (label->text().isEmpty() || label->wordWrap() || !label->pixmap().isNull()) continue;
            int widest = 0;
            for (const QString& line : label->text().split('\n'))
                widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
            EXPECT_LE(widest, label->contentsRect().width())
                << label->objectName().toStdString() << " \"" << label->text().toStdString()
                << "\"";
        }
        for (auto* button : dialog.findChildren<QAbstractButton*>()) {
            if (button->text().isEmpty()) continue;
            // The text without its mnemonic mark, and a little room at each side.
            const QString text = QString(button->text()).remove('&');
            EXPECT_LE(button->fontMetrics().horizontalAdvance(text) + 8, button->width())
                << button->objectName().toStdString() << " \"" << button->text().toStdString()
                << "\"";
        }
        dialog.hide();
    }
}

// A message set on a label that is too narrow for it is drawn smaller to fit
// whole; one longer still is shortened with "…" at its end. Either way the whole
// text is the label's tooltip and what the behaviour reads back.
TEST(TextThatFits, AMessageTooLongForItsLineIsDrawnSmallerOrShortened) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    struct Case {
        const char* layout;
        int id;
        std::string text;
        bool shortened;
    };
    const Case cases[] = {
        {"read_dlg", 1044, "Save completed. Read not complete: saved up to 0x0FFFF.", false},
        {"main_dlg", 1002,
         "No programmer is detected; 8 programmers are in use by another program: VB000001, "
         "VB000002, VB000003, VB000004, VB000005, VB000006, VB000007, VB000008",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        Dummy behaviour(host, c.layout);
        qthost::HostDialog dialog(behaviour);
        std::string error;
        ASSERT_TRUE(qthost::LoadLayoutInto(dialog, c.layout, error)) << error;
        qthost::QtWindow window(dialog);
        dialog.show();
        QApplication::processEvents();
        auto* label = dialog.findChild<QLabel*>(QString("id%1").arg(c.id));
        ASSERT_NE(label, nullptr);
        const QFont own = label->font();
        ASSERT_GT(own.pointSizeF(), 0);
        // Today's texts fit as they are.
        window.SetText(c.id, "3 programmers are detected");
        EXPECT_EQ(label->font(), own);
        EXPECT_EQ(label->toolTip(), "");

        window.SetText(c.id, c.text);
        EXPECT_EQ(window.Text(c.id), c.text);
        EXPECT_EQ(label->toolTip().toStdString(), c.text);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width());
        EXPECT_LT(label->font().pointSizeF(), own.pointSizeF());
        EXPECT_GE(label->font().pointSizeF(), own.pointSizeF() * 0.7 - 0.01);
        EXPECT_EQ(label->text().toStdString() == c.text, !c.shortened);
        if (c.shortened) {
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
        }

        // Back to a short text, back to the label's own font.
        window.SetText(c.id, "Save completed.");
        EXPECT_EQ(label->font(), own);
        EXPECT_EQ(label->text(), "Save completed.");
        EXPECT_EQ(label->toolTip(), "");
        dialog.hide();
    }
}

}  // namespace
