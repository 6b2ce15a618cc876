// The layouts as the headless host reads them: every shipped file compiled in
// byte for byte, and what a layout text declares.
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Checks the layout reader from two sides: the layouts compiled into the program against the
// shipped .ui files, and the parser against small texts written here. Wrapped puts the given
// widgets into a complete QDialog captioned "Caption", so a test states only the controls it is
// about. ParseLayout takes such a text directly, while LayoutText and LoadLayout look a layout up
// by its name. Refusals are checked by the error string they fill in.
std::string Wrapped(const std::string& widgets) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
           " <widget class=\"QDialog\" name=\"dlg\">\n"
           "  <property name=\"windowTitle\"><string>Caption</string></property>\n" +
           widgets + " </widget>\n</ui>\n";
}

TEST(Layout, EveryShippedLayoutIsCompiledInByteForByte) {
    std::vector<std::string> files;
    // A layout is named by its file name without the extension; files of other kinds in the folder
    // are skipped.
    for (const auto& entry : std::filesystem::directory_iterator(KVZ_SHIPPED_LAYOUTS)) {
        if (entry.path().extension() != ".ui") continue;
        files.push_back(entry.path().stem().string());
        // Binary mode keeps the line ends as stored, which the comparison byte for byte needs.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        const auto text = ui::LayoutText(files.back());
        ASSERT_TRUE(text) << files.back();
        EXPECT_EQ(*text, content.str()) << files.back();
        std::string error;
        EXPECT_TRUE(ui::LoadLayout(files.back(), error)) << error;
    }
    std::vector<std::string> names = ui::LayoutNames();
    // The directory iterator gives files in no defined order, so both lists are sorted. Comparing
    // them whole also catches a compiled-in layout that has no shipped file.
    std::sort(files.begin(), files.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, files);
    // Equal lists alone would also pass with both empty or cut short.
    EXPECT_GE(files.size(), 14u);
}

TEST(Layout, ControlsTakeTheirOwnPropertiesOnly) {
    const std::string text = Wrapped(
        // Text as written: entities, CDATA, inner and whitespace-only values.
        "<widget class=\"QLabel\" name=\"id10\"><property name=\"text\">"
        "<string>  A &amp; B &lt;&#x4E2D;&gt; </string></property>"
        "<property name=\"role\" stdset=\"0\"><string>header</string></property></widget>\n"
        "<widget class=\"QLabel\" name=\"id11\"><property name=\"text\"><string> </string>"
        "</property></widget>\n"
        "<widget class=\"QLabel\" name=\"id12\"><property name=\"text\">"
        "<string>one<![CDATA[<two>]]>three</string></property></widget>\n"
        // A box's title is its text; a widget inside it without an id gives it nothing,
        // and its windowTitle is no caption.
        "<widget class=\"QGroupBox\" name=\"id20\"><property name=\"title\"><string>Box</string>"
        "</property><property name=\"checked\"><bool>true</bool></property>\n"
        "  <widget class=\"QWidget\" name=\"inner\"><property name=\"text\"><string>Inner"
        "</string></property><property name=\"windowTitle\"><string>Not a caption</string>"
        "</property><property name=\"enabled\"><bool>false</bool></property></widget>\n"
        "  <widget class=\"QPushButton\" name=\"id21\"><property name=\"default\"><bool>true"
        "</bool></property><property name=\"hidden\" stdset=\"0\"><bool>true</bool>"
        "</property><property name=\"enabled\"><bool>false</bool></property></widget>\n"
        "</widget>\n"
        // Not ids: no control.
        "<widget class=\"QLabel\" name=\"id\"/><widget class=\"QLabel\" name=\"id1x\"/>\n");
    std::string error;
    const auto layout = ui::ParseLayout("test", text, error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->name, "test");
    EXPECT_EQ(layout->caption, "Caption");
    // The five are ids 10, 11, 12, 20 and 21. The dialog itself, "inner", "id" and "id1x" give no
    // control.
    ASSERT_EQ(layout->controls.size(), 5u);
    const ui::ControlSpec& label = layout->controls.at(10);
    EXPECT_EQ(label.kind, "QLabel");
    // The three escaped bytes are U+4E2D in UTF-8, written as &#x4E2D; in the source; the blanks
    // at both ends are kept.
    EXPECT_EQ(label.text, "  A & B <\xE4\xB8\xAD> ");
    EXPECT_EQ(label.role, "header");
    EXPECT_EQ(layout->controls.at(11).text, " ");
    EXPECT_EQ(layout->controls.at(12).text, "one<two>three");
    const ui::ControlSpec& box = layout->controls.at(20);
    EXPECT_EQ(box.kind, "QGroupBox");
    EXPECT_EQ(box.text, "Box");
    EXPECT_TRUE(box.checked);
    // "inner" says enabled false, and that must not reach the box around it.
    EXPECT_TRUE(box.enabled);
    const ui::ControlSpec& button = layout->controls.at(21);
    EXPECT_TRUE(button.isDefault);
    EXPECT_TRUE(button.hidden);
    EXPECT_FALSE(button.enabled);
    // The button has no text property, and it takes neither the box's title nor the text of
    // "inner".
    EXPECT_EQ(button.text, "");
}

TEST(Layout, WhatIsNoLayoutIsRefusedWithItsName) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"unclosed", "<ui><widget class=\"QDialog\" name=\"dlg\"></ui>"},
        {"element in a value",
         Wrapped("<widget class=\"QLabel\" name=\"id1\"><property name=\"text\">"
                 "<string>a<b/></string></property></widget>")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ui::ParseLayout("broken", c.text, error)) << c.what;
        // rfind from position 0 can match only at the start, so this checks that the error begins
        // with the layout's name.
        EXPECT_EQ(error.rfind("layout broken: ", 0), 0u) << c.what << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(ui::LoadLayout("no_such_dlg", error));
    // An unknown name fails at the lookup, with a message of its own instead of the parser's
    // "layout NAME: " prefix.
    EXPECT_EQ(error, "no layout no_such_dlg");
    EXPECT_FALSE(ui::LayoutText("no_such_dlg"));
}

}  // namespace
