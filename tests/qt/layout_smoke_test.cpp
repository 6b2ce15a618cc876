// Every window's real layout, loaded by the Qt host offscreen: each control the
// behaviour drives exists under its id, with its caption and initial state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "console/main_dlg.h"
#include "qt/fonts.h"
#include "qt/qt_host.h"
#include "qt/qt_window.h"
#include "selftest/self_test_dlg.h"
#include "support/console_bench.h"

namespace {

// The defaults let a row name only what differs: a fourth value of false means disabled, and a
// hidden control has to spell out both flags.
struct Expected {
    int id;
    // Compared with the exact class name from the meta-object, so a base class name does not
    // match.
    const char* kind;  // Qt class
    const char* text;  // nullptr: not checked
    // The state right after loading, before any behaviour has run.
    bool enabled = true;
    bool visible = true;
};

struct LayoutCase {
    const char* layout;
    const char* caption;
    std::vector<Expected> controls;
};

// Adds nothing to ui::Dialog: just enough to build a HostDialog around when only the layout is
// under test.
class Dummy : public ui::Dialog {
public:
    explicit Dummy(ui::Host& host, const char* layout) : Dialog(host, layout) {}
};

// Check boxes, radio buttons and push buttons all pass through the QAbstractButton branch. Other
// widgets give "", which is why rows for trees, edits and bars carry nullptr as their text.
std::string Text(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
    return "";
}

TEST(Layouts, EveryControlIsThereWithItsCaption) {
    std::vector<Expected> main = {
        {1002, "QLabel", "No programmer is detected"},
        {149, "QLabel", nullptr},
        {1000, "QTreeWidget", nullptr},
        {1001, "QPushButton", "&Start", false},
        {1004, "QPushButton", "&Off-line Set", false},
        {1006, "QPushButton", "On-line &Test", false},
        {1032, "QPushButton", "&Log"},
        {1060, "QPushButton", "&Report"},
        {1047, "QPushButton", "&Help"},
    };
    // Adds eight progress bars, 1013 to 1020, each enabled but hidden at first.
    for (int id = 1013; id <= 1020; ++id)
        main.push_back({id, "QProgressBar", nullptr, true, false});
    const LayoutCase cases[] = {
        {"main_dlg", "Orva Family Brisko", main},
        {"init_dlg",
         "Initiation",
         {{1050, "QCheckBox", "Auto save the operation to history"},
          {1051, "QCheckBox", "Auto save the ID code when load new file"},
          {1, "QPushButton", "OK"}}},
        {"about_dlg", "About Varnell Brisko", {{1, "QPushButton", "OK"}}},
        {"single_oper_dlg",
         "Single Operation",
         {{1003, "QTreeWidget", nullptr},
          {1005, "QTreeWidget", nullptr, false},
          {1048, "QLabel", "Not select yet"},
          {1049, "QLabel", "Do not output"},
          {1007, "QPushButton", "Set &ID"},
          {1008, "QPushButton", "&Set Power"},
          {1023, "QPushButton", "Load &File"},
          {1009, "QPushButton", "&Erase"},
          {1010, "QPushButton", "&Program"},
          {1011, "QPushButton", "&Read"},
          {1033, "QLabel", "Make sure about selecting On-line or Off-line"}}},
        {"id_code_set_dlg",
         "ID Setting",
         {{1021, "QLineEdit", nullptr},
          {1022, "QCheckBox", "Input string"},
          {1024, "QPushButton", "&OK"}}},
        {"power_set_dlg",
         "Power Setting",
         {{1026, "QRadioButton", "Output 3V"},
          {1027, "QRadioButton", "Output 5V"},
          {1025, "QRadioButton", "Do not output (Use target power)"},
          {1, "QPushButton", "&OK"}}},
        {"file_data_dlg",
         "Loading",
         {{1028, "QProgressBar", nullptr},
          {1030, "QLabel", "Load file name"},
          {1029, "QProgressBar", nullptr},
          {1031, "QLabel", "Remain time: 59m 59s"},
          {1037, "QLabel", "Programmer"},
          {2, "QPushButton", "&Cancel"}}},
        {"erase_dlg",
         "Erase",
         {{1034, "QTreeWidget", nullptr},
          {1035, "QPushButton", ""},
          {1036, "QLabel", "Select all blocks"},
          {1, "QPushButton", "&OK"}}},
        {"addr_dlg",
         "Address Setting",
         {{1038, "QLineEdit", nullptr},
          {1039, "QLineEdit", nullptr},
          {1012, "QTreeWidget", nullptr},
          {1052, "QCheckBox", "All &Data Blocks"},
          {1053, "QCheckBox", "All &User Blocks"},
          {1, "QPushButton", "&OK"}}},
        {"read_dlg",
         "Read",
         {{1044, "QLabel", "Wait for reading... 0%"},
          {1043, "QProgressBar", nullptr},
          {1045, "QPushButton", "&Pause"},
          {1046, "QPushButton", "&Save", false},
          {1041, "QPushButton", "ADDRESS"},
          {1040, "QListWidget", nullptr}}},
        {"top_addr_dlg", "Top Address", {{1042, "QLineEdit", nullptr}, {1, "QPushButton", "&OK"}}},
        {"update_dlg", "Updating", {{1084, "QProgressBar", nullptr}}},
        {"selftest_dlg",
         "Orva族Brisko---自检程序",
         {{1002, "QListWidget", nullptr},
          {1003, "QPushButton", "开始", false},
          {1006, "QPushButton", "暂停", false},
          {1007, "QPushButton", "保存", false}}},
        {"selftest_about_dlg", "关于 Tavik", {{1, "QPushButton", "确定"}}},
    };
    // Declared before the host, so it is destroyed after it.
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    for (const auto& c : cases) {
        // A fresh pair for each layout, so no widget carries over from one case to the next. The
        // behaviour comes first because the dialog is built on it and has to go before it.
        Dummy behaviour(host, c.layout);
        qthost::HostDialog dialog(behaviour);
        std::string error;
        // A layout that fails to load ends the whole test here, so the cases after it are not
        // tried.
        ASSERT_TRUE(qthost::LoadLayoutInto(dialog, c.layout, error)) << error;
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
        for (const auto& e : c.controls) {
            QWidget* w = dialog.Control(e.id);
            // Has to stop the test, since the checks below dereference the widget.
            ASSERT_NE(w, nullptr) << c.layout << " lacks " << e.id;
            EXPECT_STREQ(w->metaObject()->className(), e.kind) << c.layout << " " << e.id;
            // nullptr skips the check, while "" is a real expectation: button 1035 must have no
            // caption.
            if (e.text) {
                EXPECT_EQ(Text(w), e.text) << c.layout << " " << e.id;
            }
            EXPECT_EQ(w->isEnabled(), e.enabled) << c.layout << " " << e.id;
            // isVisible() would be false for every control, because this dialog is never shown.
            // isHidden() tells only whether the widget itself was hidden.
            EXPECT_EQ(!w->isHidden(), e.visible) << c.layout << " " << e.id;
        }
    }
}

TEST(Layouts, TheStaticTextsAreThere) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    // A layout may appear more than once, one text per row; update_dlg is loaded twice for its two
    // lines.
    const std::pair<const char*, const char*> texts[] = {
        {"main_dlg",
         "   SN   Target MCU        File Name                                   Modify Time        "
         "  File Size"},
        {"init_dlg",
         "Thanks for selecting Varnell product. For your convinien, please set the following "
         "items."},
        {"about_dlg", "KVZ_V_200 Version 1.0"},
        {"addr_dlg", "Start address"},
        {"read_dlg", "+0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F"},
        {"top_addr_dlg", "Input a new address"},
        {"update_dlg", "Wait for updating..."},
        {"update_dlg", "Do not disconnect the USB cable!"},
        {"selftest_about_dlg", "Tavik Version 1.0"},
    };
    for (const auto& [layout, text] : texts) {
        Dummy behaviour(host, layout);
        qthost::HostDialog dialog(behaviour);
        std::string error;
        ASSERT_TRUE(qthost::LoadLayoutInto(dialog, layout, error)) << error;
        // One label matching in either way is enough; these texts are looked for by content, not
        // by id.
        bool found = false;
        // A header line keeps its whole text as its name; its captions stand over the columns.
        for (auto* label : dialog.findChildren<QLabel*>())
            found |= label->text().toStdString() == text ||
                     label->accessibleName().toStdString() == text;
        EXPECT_TRUE(found) << layout;
    }
}

TEST(Layouts, ReadDialogIsInAFixedPitchFontAndItsHexViewSorts) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    Dummy behaviour(host, "read_dlg");
    qthost::HostDialog dialog(behaviour);
    std::string error;
    ASSERT_TRUE(qthost::LoadLayoutInto(dialog, "read_dlg", error)) << error;
    // family() returns the name asked for, not the font Qt matched to it, so this holds even where
    // Courier New is not installed.
    EXPECT_EQ(dialog.font().family().toStdString(), "Courier New");
    EXPECT_EQ(dialog.font().pointSize(), 10);
    // Looked up by object name, which is "id" followed by the control number.
    auto* view = dialog.findChild<QListWidget*>("id1040");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isSortingEnabled());
}

// The main window on the Qt host, on a simulated station: the list is filled
// through the widgets, and closing resets and closes every programmer.
TEST(QtHost, MainWindowListsTheStation) {
    testing_support::ConsoleBench bench(3);
    // Pauses run on the station's virtual clock; the window's timers are Qt's own.
    qthost::QtHost host(bench.clock);
    console::CMainDlg dlg(host, *bench.bridge, bench.console);
    // Stays -1 if the window or its list was never found, which tells that apart from a list with
    // 0 rows.
    int rows = -1;
    std::string status, firstCell, asked;
    // Set before RunModal, which blocks until the window closes; the timer fires inside its event
    // loop, 300 ms in.
    QTimer::singleShot(300, [&] {
        QDialog* top = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Matched by object name and visibility, since the application may hold other
            // top-level widgets.
            if (w->objectName() == "main_dlg" && w->isVisible()) top = static_cast<QDialog*>(w);
        }
        if (!top) return;  // the window never opened: the checks below fail
        // Fewer rows or missing widgets fail the checks below, not the program.
        if (auto* list = top->findChild<QTreeWidget*>("id1000")) {
            rows = list->topLevelItemCount();
            // With no rows, topLevelItem(0) would be null.
            if (rows > 0) firstCell = list->topLevelItem(0)->text(0).toStdString();
        }
        if (auto* label = top->findChild<QLabel*>("id1002")) status = label->text().toStdString();
        // Esc with programmers listed asks first: Yes closes the console.
        QTimer::singleShot(200, [&asked] {
            // If no message box is up, asked stays empty and the comparison with kCloseQuestion
            // fails.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The text is read before the click, which closes the box.
                asked = box->text().toStdString();
                box->button(QMessageBox::Yes)->click();
            }
        });
        // The same slot that Esc reaches in a QDialog.
        top->reject();
    });
    host.RunModal(dlg);
    ASSERT_EQ(rows, 3);
    EXPECT_EQ(firstCell, "01");
    EXPECT_EQ(status, "3 programmers are detected");
    EXPECT_EQ(asked, console::CMainDlg::kCloseQuestion);
    // One close for each of the three programmers on the bench.
    EXPECT_EQ(bench.Count("BridgeClose => 0"), 3);
}

// Tavik on the Qt host: the first tick lists the programmer, Start runs the
// first steps through the widgets, and the Chinese texts have glyphs to show.
TEST(QtHost, TavikListsTheProgrammerAndMeasuresItsOutput) {
    testing_support::SimBench bench(1);
    qthost::SubstituteChineseFonts();
    qthost::QtHost host(bench.clock);
    selftest::CSelfTestDlg dlg(host, *bench.bridge);
    // Copied out of the list on each poll, so the checks can use the last state after the window
    // has closed.
    std::vector<std::string> lines;
    std::string family;
    int pointSize = 0;
    bool hasGlyphs = false, clicked = false;
    QTimer poll;
    // Real time, not the bench's clock, so the limit of 20 seconds holds however the virtual time
    // moves.
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDialog* top = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "selftest_dlg" && w->isVisible()) top = static_cast<QDialog*>(w);
        }
        if (!top) return;
        auto* list = top->findChild<QListWidget*>("id1002");
        auto* startButton = top->findChild<QPushButton*>("id1003");
        // The layout starts with this button disabled, so the poll waits until it is enabled. The
        // clicked flag keeps a later poll from starting a second run.
        if (!clicked && startButton->isEnabled()) {
            family = list->font().family().toStdString();
            pointSize = list->font().pointSize();
            // Two of the characters the window's texts use stand for the rest.
            hasGlyphs = QFontMetrics(list->font()).inFontUcs4(U'检') &&
                        QFontMetrics(list->font()).inFontUcs4(U'测');
            startButton->click();
            clicked = true;
        }
        // Rebuilt from nothing each time, since lines already listed may change between polls.
        lines.clear();
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        // The size test comes first so that lines[9] exists. The run counts as far enough once
        // there are 11 lines and the tenth has a voltage followed by the gap, as in "3V     ".
        // After 20 seconds the window is closed anyway, and the checks below judge what was
        // listed.
        if ((lines.size() > 10 && lines[9].find("V     ") != std::string::npos) ||
            std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
            top->reject();
        }
    });
    // Started before the blocking RunModal; polls every 50 ms, so about 400 times at most within
    // the limit.
    poll.start(50);
    host.RunModal(dlg);
    EXPECT_TRUE(clicked);
    // Stops the test before lines[2] and lines[9] are read from too short a list.
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[2], "编程器序列号为：VB000001");
    EXPECT_EQ(lines[9], "     - 输出3V     实际测量：3.01V");
    // The name the list asks for; a substitute font does not change what family() returns. Whether
    // the characters can be shown is checked apart, through hasGlyphs.
    EXPECT_EQ(family, "宋体");
    EXPECT_EQ(pointSize, 12);
    EXPECT_TRUE(hasGlyphs) << "no installed font has the Chinese characters (scripts/install-deps)";
    EXPECT_EQ(bench.Count("0 BridgeClose => 0"), 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, whose constructor picks the platform plugin. It
    // replaces any value already set, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets cannot be created without it; this one instance serves all the tests.
    QApplication application(argc, argv);
    // Takes GoogleTest's own flags, such as a test filter, out of the arguments.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
