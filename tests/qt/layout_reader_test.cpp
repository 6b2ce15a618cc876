// The headless host's layout reader (pugixml) against Qt's own XML reader, the
// one the headless host used before: for every shipped layout and a few texts
// that try the corners, both declare the same caption and controls.
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "ui/layout.h"

namespace {

// Qt's stream reader walking the layout the way the headless host once did.
std::optional<ui::LayoutSpec> ReadWithQt(const std::string& name, std::string_view text) {
    ui::LayoutSpec layout;
    layout.name = name;
    // The view's size is passed with its pointer, so the text needs no terminating zero;
    // QByteArray takes its own copy.
    QXmlStreamReader xml(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    // One entry per open <widget>, innermost last. A widget without a control id still pushes an
    // empty entry, so that pops stay in step and its values are dropped instead of landing on the
    // widget around it: the "In" of widget w never reaches id4.
    std::vector<std::optional<ui::ControlSpec>> open;
    // Name of the property being read, empty outside one. An empty name makes the reader pass over
    // a stray <string>, such as the "outside" one in id6 or the one under <attribute> in id7.
    std::string property;
    // An XML error also makes atEnd() true, so the loop stops there and the error check after it
    // decides the result.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto tag = xml.name();
            if (tag == QLatin1String("widget")) {
                const std::string objectName =
                    xml.attributes().value("name").toString().toStdString();
                std::optional<ui::ControlSpec> control;
                if (auto id = ui::ControlIdOf(objectName)) {
                    control = ui::ControlSpec{};
                    control->id = *id;
                    control->kind = xml.attributes().value("class").toString().toStdString();
                }
                open.push_back(control);
            } else if (tag == QLatin1String("property")) {
                property = xml.attributes().value("name").toString().toStdString();
            } else if ((tag == QLatin1String("string") || tag == QLatin1String("bool")) &&
                       !property.empty()) {
                // Reads on to the matching end tag, joining plain text and CDATA and skipping
                // comments: x<![CDATA[<&>]]>y<!-- note -->z gives "x<&>yz". A child element
                // inside, as in a<b/>, raises an error.
                const std::string value = xml.readElementText().toStdString();
                // Only the outermost widget names the window. The "No" title of widget w sits
                // three widgets deep and is ignored.
                if (open.size() == 1 && property == "windowTitle") layout.caption = value;
                if (!open.empty() && open.back()) {
                    // Plain assignment, so the last value wins: id5 ends with "two" from its
                    // second item, id6 with "b".
                    ui::ControlSpec& c = *open.back();
                    if (property == "text" || property == "title") c.text = value;
                    // Only the exact lower-case word counts as true; the "TRUE" in id6 reads as
                    // false.
                    if (property == "enabled") c.enabled = value == "true";
                    if (property == "hidden") c.hidden = value == "true";
                    if (property == "checked") c.checked = value == "true";
                    if (property == "default") c.isDefault = value == "true";
                    if (property == "role") c.role = value;
                }
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("property")) property.clear();
            if (xml.name() == QLatin1String("widget") && !open.empty()) {
                // Stored when the widget closes, once its properties are known. Of two widgets
                // with the same id, the one closing later replaces the other.
                if (open.back()) layout.controls[open.back()->id] = *open.back();
                open.pop_back();
            }
        }
    }
    // A broken text refuses the whole layout; whatever was gathered before the error is dropped.
    if (xml.hasError()) return std::nullopt;
    return layout;
}

// Turns a reading into text, so that one string comparison covers caption and controls and a
// failure prints both sides. Two refusals compare equal, whatever their reasons; the layout's name
// is left out.
std::string Listed(const std::optional<ui::LayoutSpec>& layout) {
    if (!layout) return "(refused)";
    // The brackets make leading and trailing spaces visible in a failure message.
    std::string text = "caption [" + layout->caption + "]\n";
    for (const auto& [id, c] : layout->controls) {
        text += std::to_string(id) + " " + c.kind + " role [" + c.role + "] text [" + c.text +
                "] enabled " + std::to_string(c.enabled) + " hidden " + std::to_string(c.hidden) +
                " checked " + std::to_string(c.checked) + " default " +
                std::to_string(c.isDefault) + "\n";
    }
    return text;
}

TEST(LayoutReader, DeclaresWhatQtsReaderDeclaresForEveryShippedLayout) {
    const std::vector<std::string> names = ui::LayoutNames();
    // Without a lower bound, an empty list of names would let the loop below pass without
    // comparing anything.
    ASSERT_GE(names.size(), 14u);
    for (const std::string& name : names) {
        std::string error;
        const auto ours = ui::LoadLayout(name, error);
        ASSERT_TRUE(ours) << error;
        // Two empty readings would compare equal, so an empty one has to fail by itself.
        EXPECT_FALSE(ours->controls.empty()) << name;
        EXPECT_EQ(Listed(ours), Listed(ReadWithQt(name, *ui::LayoutText(name)))) << name;
    }
}

TEST(LayoutReader, DeclaresWhatQtsReaderDeclaresInTheCorners) {
    // Leaves the dlg widget open, so each case lands inside it at depth two. The caption itself
    // tries a CRLF, which XML reads as a single line feed, and a character reference.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ui version=\"4.0\">\r\n"
        " <widget class=\"QDialog\" name=\"dlg\">\r\n"
        "  <property name=\"windowTitle\"><string>Two\r\nlines &#x4E2D;</string></property>\r\n";
    // Closes dlg and ui. After the unclosed id9, this </widget> closes id9 instead, and </ui> then
    // meets a dlg still open: the mismatch makes the text malformed.
    const std::string tail = " </widget>\r\n</ui>\r\n";
    const std::string cases[] = {
        // Values as written: spaces, line ends, entities, CDATA, a comment inside.
        "<widget class=\"QLabel\" name=\"id1\"><property name=\"text\"><string>  a\r\nb &lt;&amp;"
        "&gt; &quot;&apos; </string></property></widget>",
        "<widget class=\"QLabel\" name=\"id2\"><property name=\"text\"><string> \t </string>"
        "</property><property name=\"role\"><string></string></property></widget>",
        "<widget class=\"QLabel\" name=\"id3\"><property name=\"text\"><string>x<![CDATA[<&>]]>y"
        "<!-- note -->z</string></property></widget>",
        // Nesting: a widget without an id inside one with, the last value winning,
        // items of a list, a property without a value, attributes in other orders.
        "<widget class=\"QGroupBox\" name=\"id4\"><property name=\"title\"><string>Box</string>"
        "</property><widget class=\"QWidget\" name=\"w\"><property name=\"text\"><string>In"
        "</string></property><property name=\"windowTitle\"><string>No</string></property>"
        "</widget><property name=\"checked\"><bool>true</bool></property></widget>",
        "<widget name=\"id5\" class=\"QComboBox\"><item><property name=\"text\"><string>one"
        "</string></property></item><item><property name=\"text\"><string>two</string>"
        "</property></item></widget>",
        "<widget class=\"QPushButton\" name=\"id6\"><property name=\"text\"><string>a</string>"
        "</property><property name=\"text\"><string>b</string></property><property "
        "name=\"enabled\"><bool>false</bool></property><property name=\"default\"><bool>"
        "TRUE</bool></property><property name=\"geometry\"><rect><x>1</x></rect></property>"
        "<string>outside</string></widget>",
        "<widget class=\"QLabel\" name=\"id007\"><property name=\"text\"/></widget>"
        "<widget class=\"QLabel\" name=\"id7\"><attribute name=\"title\"><string>Tab</string>"
        "</attribute></widget>",
        // Refused by both.
        "<widget class=\"QLabel\" name=\"id8\"><property name=\"text\"><string>a<b/>"
        "</string></property></widget>",
        "<widget class=\"QLabel\" name=\"id9\">",
    };
    for (const std::string& widgets : cases) {
        const std::string text = head + widgets + tail;
        std::string error;
        // For the last two cases a pass means that both sides give "(refused)". The error text is
        // not compared.
        EXPECT_EQ(Listed(ui::ParseLayout("corner", text, error)),
                  Listed(ReadWithQt("corner", text)))
            << widgets;
    }
}

}  // namespace
