/*
 * Expands folders into sound files and keeps the tally of a conversion queue. Given paths are
 * taken as a batch, expanded by SoundFilesUnder, which is static and touches no queue state, and
 * appended to the list the caller walks. Count records how each taken file ended, and Summary
 * builds its sentence from those counts and the files not yet taken.
 */
#include "app/TConversionQueue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QStringList>

#include "workflow/StandardSteps.h"

namespace marvok {
namespace {
namespace fs = std::filesystem;

QString Counted(int count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

// Name order as a file manager shows it: letter case second.
bool NameOrder(const std::string& a, const std::string& b) {
  // Whole paths are compared. Names equal but for case fall back to byte order, so "A.mp3" comes
  // before "a.mp3" and the order stays definite.
  const int folded = QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
  return folded != 0 ? folded < 0 : a < b;
}

}  // namespace

std::vector<std::string> TConversionQueue::TakeGiven() {
  std::vector<std::string> given;
  // The swap empties FGiven, so paths added later wait for the next call.
  given.swap(FGiven);
  return given;
}

void TConversionQueue::Count(TEnd end) {
  switch (end) {
    case TEnd::Converted: ++FConverted; break;
    case TEnd::Failed: ++FFailed; break;
    case TEnd::Skipped: ++FSkipped; break;
    case TEnd::Stopped: ++FStopped; break;
  }
}

QString TConversionQueue::Summary(bool stopped) const {
  QStringList parts{Counted(FConverted, "convertido", "convertidos")};
  if (FFailed > 0)
    parts << Counted(FFailed, "com falha", "com falha");
  if (FSkipped > 0)
    parts << Counted(FSkipped, "ignorado", "ignorados");
  // A stopped file was already taken, so it is added to those never reached: 10 files, 4 taken and
  // 1 stopped give 1 + 6 = 7.
  const int left = FStopped + int(FFiles.size() - FNext);
  if (stopped && left > 0)
    parts << Counted(left, "não convertido", "não convertidos");
  return (stopped ? QStringLiteral("Fila interrompida: ") : QStringLiteral("Fila concluída: ")) +
         parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

TConversionQueue::TFound TConversionQueue::SoundFilesUnder(const std::vector<std::string>& paths) {
  TFound result;
  std::vector<std::string>& files = result.Files;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      files.push_back(path);   // a file, or nothing: its conversion says what is wrong
      continue;
    }
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator it(path, error), end;
         !error && it != end; it.increment(error)) {
      // Kept apart from `error`, so an entry whose kind can't be read is skipped without ending
      // the walk.
      std::error_code kind;
      if (it->is_regular_file(kind) && NamedMp3OrWav(it->path()))
        found.push_back(it->path().string());
    }
    // Files found before the failure are still sorted and returned.
    if (error)
      result.Unreadable.emplace_back(path, error.message());
    std::sort(found.begin(), found.end(), NameOrder);
    files.insert(files.end(), found.begin(), found.end());
  }
  return result;
}

}  // namespace marvok
