#pragma once
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

namespace marvok::convert {

// The commands' one progress display: a line on standard error, drawn only when that is a
// terminal and the command is not quiet. One run shows a bar and its percentage; a batch
// shows the files done out of all and the percentage of the file that reported last. Calls
// may come from several threads; messages clear the line first and it is drawn again after.
class TProgressLine {
public:
  // One run's bar.
  explicit TProgressLine(bool quiet);
  // A batch of `total` files.
  TProgressLine(bool quiet, std::size_t total);

  bool Enabled() const { return FEnabled; }
  void Progress(int percent);                                   // one run's
  void Progress(const std::filesystem::path& file, int percent);  // a batch's file
  void FileDone();
  // A message on standard error, between two draws.
  void Message(const std::string& text);
  // A line on standard output (the JSON results), whole, between two draws.
  void Output(const std::string& text);
  // Ends the line drawn, if any.
  void End();

private:
  void Draw();

  std::mutex FLock;
  const bool FEnabled;
  const bool FBatch;
  const std::size_t FTotal;
  std::size_t FDone = 0;
  std::string FFile;
  int FPercent = 0;
  bool FShown = false;
};

}  // namespace marvok::convert
