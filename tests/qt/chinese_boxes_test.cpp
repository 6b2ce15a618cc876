// Tavik's boxes on the Qt host, offscreen: Qt's own buttons and file chooser in
// Chinese once Qt's translations are installed, and a box with a short text as
// wide as its title needs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "qt/qt_host.h"
#include "qt/translations.h"

namespace {

// Calls `act` with the first visible top-level window of type T once it is shown;
// gives up after a few seconds (the window then stays open, and the test's
// time-out tells).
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

std::vector<std::string> ButtonTexts(QWidget& window) {
    std::vector<std::string> texts;
    for (auto* button : window.findChildren<QPushButton*>())
        texts.push_back(button->text().toStdString());
    return texts;
}

TEST(ChineseBoxes, QtsOwnButtonsAndChooserSpeakChinese) {
    const auto translator = qthost::InstallChineseQtTexts();
    ASSERT_NE(translator, nullptr) << "Qt's translations (qt6-translations-l10n) are missing";
    base::SteadyClock clock;
    qthost::QtHost host(clock);

    std::vector<std::string> boxButtons;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        boxButtons = ButtonTexts(*box);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(host.MessageBox({"警告", "所选择的文件已经存在。覆盖原文件？", base::Icon::Warning,
                               base::Buttons::YesNo}),
              base::Answer::No);
    EXPECT_EQ(boxButtons, (std::vector<std::string>{"是(&Y)", "否(&N)"}));

    std::vector<std::string> chooserButtons;
    WhenShown<QFileDialog>([&](QFileDialog* chooser) {
        for (auto* box : chooser->findChildren<QDialogButtonBox*>()) {
            for (auto* button : box->buttons())
                chooserButtons.push_back(button->text().toStdString());
        }
        chooser->reject();
    });
    EXPECT_FALSE(host.ChooseFileToSave({"保存", "Text file(*.txt)|*.txt", "", "", std::nullopt}));
    EXPECT_EQ(chooserButtons, (std::vector<std::string>{"保存(&S)", "取消"}));
    QCoreApplication::removeTranslator(translator.get());
}

// "保存完毕" is shorter than its title "完成" with the title bar's buttons.
TEST(ChineseBoxes, ABoxWithAShortTextIsAsWideAsItsTitleNeeds) {
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    for (const char* title : {"完成", "A much longer title than the text below it"}) {
        SCOPED_TRACE(title);
        std::optional<int> width, needed;
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            width = box->width();
            needed = box->fontMetrics().horizontalAdvance(box->windowTitle()) +
                     qthost::kTitleBarButtonsWidth;
            box->accept();
        });
        host.MessageBox({title, "保存完毕", base::Icon::None, base::Buttons::Ok});
        ASSERT_TRUE(width && needed);
        EXPECT_GE(*width, *needed);
    }
}

}  // namespace
