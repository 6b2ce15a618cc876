/*
 * Loads the qtbase catalogue for Chinese and registers it with the running application.
 */
#include "qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qthost {

std::unique_ptr<QTranslator> InstallChineseQtTexts() {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get())) {
        return nullptr;
    }
    // The application does not take ownership; destroying the translator uninstalls it, so the
    // caller must keep it.
    return translator;
}

}  // namespace qthost
