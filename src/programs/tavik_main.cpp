// Tavik: the self-test tool for the programmer hardware.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "app/environment.h"
#include "app/program_folders.h"
#include "base/clock.h"
#include "base/operator.h"
#include "base/temporary_files.h"
#include "journal/journal.h"
#include "journal_pg/sender.h"
#include "link/bridge.h"
#include "qt/fonts.h"
#include "qt/qt_host.h"
#include "qt/translations.h"
#include "selftest/self_test_dlg.h"

namespace {

// The program icon: a programmer's lamps, green, yellow and red, on a black case.
QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.setPen(QPen(QColor(0, 255, 0), 2));
    p.drawRoundedRect(3, 5, 26, 22, 4, 4);
    const QColor lamps[] = {QColor(0, 220, 0), QColor(255, 210, 0), QColor(230, 0, 0)};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lamps[i]);
        p.drawEllipse(QPointF(9.5 + 6.5 * i, 16), 2.6, 2.6);
    }
    return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
    // Asked before any window or display is needed, so that it answers on any terminal.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "Tavik " KVZ_VERSION "\n";
            return 0;
        }
    }
    base::InstallTemporaryCleanup();
    QApplication application(argc, argv);
    application.setWindowIcon(ProgramIcon());
    qthost::SubstituteChineseFonts();
    // Without Qt's translations the boxes' buttons stay in English; the tool still works.
    const auto chineseQtTexts = qthost::InstallChineseQtTexts();
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    app::TransportChoice choice = app::ChoiceFromEnvironment();
    // The console's station file: programmer 1 is the same one in both programs.
    const app::ProgramFolders folders = app::FoldersOfThisProgram();
    choice.dataFolder = folders.data;
    if (std::string error; !app::CheckDataFolder(folders, error) ||
                           !app::CheckTraceFile(choice, error) ||
                           !app::CheckStationFile(choice, error)) {
        std::cerr << "Tavik: " << error << "\n";
        host.MessageBox(base::ErrorBox(error));
        return 1;
    }
    plink::Bridge bridge(app::MakeTransport(
        choice, clock, [](const std::string& text) { std::cerr << "Tavik: " << text << "\n"; }));
    // The self-tests' records go to the plant's database from a thread of their own.
    const journal_pg::BackgroundSender journalSender(
        journal::JournalPath(choice.dataFolder), choice.dataFolder + "Orva Family Brisko.ini",
        "Tavik", [](const std::string& note) { std::cerr << note << "\n"; });
    selftest::CSelfTestApp selfTestApp(host, bridge);
    // The station's journal, kept where the console keeps it; a station whose
    // data folder was never made has none.
    if (std::error_code ec; std::filesystem::is_directory(choice.dataFolder, ec))
        selfTestApp.journalOrigin = {choice.dataFolder, "Tavik"};
    selfTestApp.InitInstance();
    return 0;
}
