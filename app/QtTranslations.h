#pragma once
#include <QLocale>

class QTranslator;

namespace marvok {

// Loads Qt's own texts (the file dialog, the standard buttons) for `locale` into
// `translator`, or the Brazilian Portuguese ones when the locale has none, as the window
// speaks Portuguese. Returns false when neither could be loaded.
bool LoadQtTranslations(QTranslator& translator, const QLocale& locale);

}  // namespace marvok
