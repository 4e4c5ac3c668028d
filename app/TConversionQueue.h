#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <QString>

namespace marvok {

// The files waiting for the window to convert them, one after another, in the order they
// came (several chosen in the dialog, dropped on the window, named on the command line).
// Paths come in as given; a folder stands for the MP3 and WAV files under it, found when
// the queue reaches it (SoundFilesUnder, off the interface thread), so that a drop never
// waits for a folder walk.
class TConversionQueue {
public:
  enum class TEnd { Converted, Failed, Skipped, Stopped };

  void Add(const std::vector<std::string>& paths) { FGiven.insert(FGiven.end(), paths.begin(), paths.end()); }
  bool HasGiven() const { return !FGiven.empty(); }
  std::vector<std::string> TakeGiven();   // the paths added since the last call
  void Append(const std::vector<std::string>& files) { FFiles.insert(FFiles.end(), files.begin(), files.end()); }

  bool HasNext() const { return FNext < FFiles.size(); }
  const std::string& Next() { return FFiles[FNext++]; }
  std::size_t Position() const { return FNext; }   // 1 for the first file once taken
  std::size_t Total() const { return FFiles.size(); }
  void Count(TEnd end);

  // "3 convertidos, 1 com falha, 1 ignorado" (and how many were left when stopped).
  QString Summary(bool stopped) const;
  void Clear() { *this = TConversionQueue(); }

  // `paths` with every folder replaced by the MP3 and WAV files under it (subfolders too,
  // links to folders not followed), in name order; files stay as given, whatever their kind.
  // A folder that cannot be read whole is named in Unreadable with the system's text.
  struct TFound {
    std::vector<std::string> Files;
    std::vector<std::pair<std::string, std::string>> Unreadable;
  };
  static TFound SoundFilesUnder(const std::vector<std::string>& paths);

private:
  std::vector<std::string> FGiven;
  std::vector<std::string> FFiles;
  std::size_t FNext = 0;
  int FConverted = 0;
  int FFailed = 0;
  int FSkipped = 0;
  int FStopped = 0;
};

}  // namespace marvok
