// Marvok: the conversion window.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QLocale>
#include <QTranslator>
#include <QUrl>

#include "app/QtTranslations.h"
#include "app/TMainFormMarvok.h"
#include "audio/core/CopyBlock.h"
#include "platform/base/MediaModule.h"
#include "platform/base/UiCalls.h"
#include "platform/qt/QtUiCalls.h"

namespace {

// The files named on the command line ("Open with" from a file manager), as full paths
// taken before the window moves the current directory; file: addresses become paths.
std::vector<std::string> ChosenOnCommandLine(const QStringList& arguments) {
  std::vector<std::string> files;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QStringLiteral("--"))
      continue;
    const QString path = argument.startsWith(QStringLiteral("file:")) ? QUrl(argument).toLocalFile() : argument;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path.toStdString(), error);
    files.push_back(error ? path.toStdString() : absolute.string());
  }
  return files;
}

}  // namespace

int main(int argc, char* argv[]) {
  marvok::SelectCopyBlock();
  marvok::LoadMediaModule();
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
    const std::vector<std::string> files = ChosenOnCommandLine(QApplication::arguments());
    {
      marvok::TMainFormMarvok MainFormMarvok;  // 3. the main window (runs FormCreate)
      MainFormMarvok.show();
      MainFormMarvok.Enqueue(files);            // converted once the loop runs
      status = application.exec();             // 4. until the window is closed
    }
    marvok::RemoveQtUiCalls();
  }
  marvok::UnloadMediaModule();
  return status;
}
