// The window's tests need an application object on the main thread before any test runs.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "platform/base/UiCalls.h"
#if __has_include("platform/qt/QtUiCalls.h")
#include "platform/qt/QtUiCalls.h"
#define MARVOK_HAVE_QT_UI_CALLS 1
#endif

int main(int argc, char** argv) {
  // Also when the test list is read at build time, where no display may exist.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // No test talks to a sound server by chance: the playback tests start their own.
  setenv("PULSE_SERVER", "unix:/nonexistent/marvok-no-sound-server", 0);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Marvok - Conversor de Arquivos"));
  marvok::SetUiThread();
#ifdef MARVOK_HAVE_QT_UI_CALLS
  marvok::InstallQtUiCalls();
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
