#include "app/QtTranslations.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace marvok {

bool LoadQtTranslations(QTranslator& translator, const QLocale& locale) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // A locale without Qt texts of its own gets the window's language, so that the dialogs never
  // mix languages with the window. English is Qt's own language: its file exists but leaves
  // the texts English, so English (and the C locale) count as having none.
  const bool qtsOwnLanguage = locale.language() == QLocale::English || locale.language() == QLocale::C;
  return (!qtsOwnLanguage &&
          translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) ||
         translator.load(QStringLiteral("qtbase_pt_BR"), folder);
}

}  // namespace marvok
