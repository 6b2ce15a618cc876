#pragma once
// Qt's own texts (message box buttons, the file chooser) in Chinese, from the
// translations Qt ships; for a program whose texts are all Chinese.
#include <memory>

#include <QTranslator>

namespace qthost {

// The translator of Qt's texts into simplified Chinese, installed in the
// application; null (nothing installed) when Qt's translations are missing.
std::unique_ptr<QTranslator> InstallChineseQtTexts();

}  // namespace qthost
