/*
 * Registers substitute families for 宋体 with Qt, in order of preference, for use where that font is
 * missing.
 */
#include "qt/fonts.h"

#include <QFont>
#include <QStringList>

namespace qthost {

void SubstituteChineseFonts() {
    QStringList substitutes;
    substitutes << "SimSun"
                << "NSimSun"
                << "WenQuanYi Zen Hei Mono"
                << "Noto Sans Mono CJK SC"
                << "AR PL UMing CN";
    QFont::insertSubstitutions(QString::fromUtf8("宋体"), substitutes);
}

}  // namespace qthost
