// KVZ_V_200: the programming console.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <iostream>
#include <string_view>

#include "app/environment.h"
#include "app/program_folders.h"
#include "base/clock.h"
#include "base/temporary_files.h"
#include "console/console_app.h"
#include "journal/journal.h"
#include "journal_pg/sender.h"
#include "link/bridge.h"
#include "operations/console_state.h"
#include "qt/qt_host.h"

namespace {

// The program icon: a chip in the console's green on black.
QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.setPen(QPen(QColor(0, 255, 0), 2));
    p.drawRoundedRect(6, 6, 20, 20, 3, 3);
    for (int i = 0; i < 3; ++i) {
        const int at = 10 + 6 * i;
        p.drawLine(at, 1, at, 6);
        p.drawLine(at, 26, at, 31);
        p.drawLine(1, at, 6, at);
        p.drawLine(26, at, 31, at);
    }
    return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
    // Asked before any window or display is needed, so that it answers on any terminal.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "KVZ_V_200 " KVZ_VERSION "\n";
            return 0;
        }
    }
    base::InstallTemporaryCleanup();
    QApplication application(argc, argv);
    application.setWindowIcon(ProgramIcon());
    base::SteadyClock clock;
    qthost::QtHost host(clock);
    const app::ProgramFolders folders = app::FoldersOfThisProgram();
    app::TransportChoice choice = app::ChoiceFromEnvironment();
    choice.dataFolder = folders.data;
    plink::Bridge bridge(app::MakeTransport(choice, clock, [](const std::string& text) {
        std::cerr << "KVZ_V_200: " << text << "\n";
    }));
    std::string error;
    if (!app::MakeDataFolder(folders, error) || !app::CheckTraceFile(choice, error) ||
        !app::CheckStationFile(choice, error)) {
        std::cerr << "KVZ_V_200: " << error << "\n";
        host.MessageBox(base::ErrorBox(error));
        return 1;
    }
    host.SetSettingsFile(folders.data + operations::kSettingsFile);
    host.RememberPlaceOf("main_dlg");
    // The journal goes to the plant's database from a thread of its own, never
    // holding up the window; stopped when the program ends.
    const journal_pg::BackgroundSender journalSender(
        journal::JournalPath(folders.data), folders.data + operations::kSettingsFile, "KVZ_V_200",
        [](const std::string& note) { std::cerr << note << "\n"; });
    console::CConsoleApp consoleApp(host, bridge, folders.data, folders.share);
    consoleApp.InitInstance();
    return 0;
}
