// Marvok: the conversion window.
#include <QApplication>

#include "app/TMainFormMarvok.h"
#include "audio/core/CopyBlock.h"
#if __has_include("audio/wm/wmfintf.h")
#include "audio/wm/wmfintf.h"
#define MARVOK_HAVE_WM 1
#endif
#include "platform/base/UiCalls.h"
#if __has_include("platform/qt/QtUiCalls.h")
#include "platform/qt/QtUiCalls.h"
#define MARVOK_HAVE_QT_UI_CALLS 1
#endif

int main(int argc, char* argv[]) {
  marvok::SelectCopyBlock();
#ifdef MARVOK_HAVE_WM
  marvok::LoadWMRuntime();
#endif
  int status = 0;
  {
    QApplication application(argc, argv);   // 1. the application object
    marvok::SetUiThread();
#ifdef MARVOK_HAVE_QT_UI_CALLS
    marvok::InstallQtUiCalls();
#endif
    // 2. The title. Set as the application's name: a display name would be appended to
    // every window caption on some platforms.
    QApplication::setApplicationName(QStringLiteral("Marvok - Conversor de Arquivos"));
    marvok::TMainFormMarvok MainFormMarvok;  // 3. the main window (runs FormCreate)
    MainFormMarvok.show();
    status = application.exec();             // 4. until the window is closed
  }
#ifdef MARVOK_HAVE_WM
  marvok::UnloadWMRuntime();
#endif
  return status;
}
