// Marvok: the conversion window.
#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "app/QtTranslations.h"
#include "app/TMainFormMarvok.h"
#include "audio/core/CopyBlock.h"
#include "audio/wm/wmfintf.h"
#include "platform/base/UiCalls.h"
#include "platform/qt/QtUiCalls.h"

int main(int argc, char* argv[]) {
  marvok::SelectCopyBlock();
  marvok::LoadWMRuntime();
  int status = 0;
  {
    QApplication application(argc, argv);   // 1. the application object
    marvok::SetUiThread();
    marvok::InstallQtUiCalls();
    // 2. The title. Set as the application's name: a display name would be appended to
    // every window caption on some platforms.
    QApplication::setApplicationName(QStringLiteral("Marvok - Conversor de Arquivos"));
    // Qt's own texts (the file dialog, the standard buttons) in the window's language.
    QTranslator qtTexts;
    if (marvok::LoadQtTranslations(qtTexts, QLocale::system()))
      QApplication::installTranslator(&qtTexts);
    {
      marvok::TMainFormMarvok MainFormMarvok;  // 3. the main window (runs FormCreate)
      MainFormMarvok.show();
      status = application.exec();             // 4. until the window is closed
    }
    marvok::RemoveQtUiCalls();
  }
  marvok::UnloadWMRuntime();
  return status;
}
