// The window's tests need an application object on the main thread before any test runs.
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <gtest/gtest.h>

#include "platform/base/MediaModule.h"
#include "platform/base/UiCalls.h"
#include "platform/qt/QtUiCalls.h"

int main(int argc, char** argv) {
  // Also when the test list is read at build time, where no display may exist.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // No test talks to a sound server by chance: the playback tests start their own.
  setenv("PULSE_SERVER", "unix:/nonexistent/marvok-no-sound-server", 0);
  // The remembered dialog folder goes to a settings folder of the run's own.
  // A child of a test may be given one (MARVOK_TEST_CONFIG_HOME) to read and leave behind.
  char settings[] = "/tmp/marvok-app-settings-XXXXXX";
  const char* given = std::getenv("MARVOK_TEST_CONFIG_HOME");
  const bool own = !given && mkdtemp(settings);
  if (given)
    setenv("XDG_CONFIG_HOME", given, 1);
  else if (own)
    setenv("XDG_CONFIG_HOME", settings, 1);
  // Qt wants a private runtime folder; where the session gives none (a build's test listing,
  // a login without one) the run makes its own rather than warn and share /tmp/runtime-USER.
  char runtime[] = "/tmp/marvok-app-runtime-XXXXXX";
  const bool ownRuntime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && mkdtemp(runtime);
  if (ownRuntime)
    setenv("XDG_RUNTIME_DIR", runtime, 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Marvok - Conversor de Arquivos"));
  marvok::SetUiThread();
  marvok::InstallQtUiCalls();
  marvok::LoadMediaModule();   // as the program does at start-up
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  marvok::RemoveQtUiCalls();
  std::error_code ignored;
  if (own)
    std::filesystem::remove_all(settings, ignored);
  if (ownRuntime)
    std::filesystem::remove_all(runtime, ignored);
  return status;
}
