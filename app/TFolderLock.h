#pragma once
#include <string>

namespace marvok {

// One conversion at a time per working folder, across processes: an exclusive flock on a
// lock file in the folder, held while the object lives. The system releases it when the
// process ends, however it ends, so a crash never leaves the folder locked.
class TFolderLock {
public:
  enum class TState { Held, Busy, Failed };

  explicit TFolderLock(const std::string& folder);   // tries once, never waits
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  TState State() const { return FState; }
  const std::string& Path() const { return FPath; }
  const std::string& ErrorText() const { return FErrorText; }   // the system's text when Failed

  static constexpr const char* FileName = ".marvok.lock";

private:
  std::string FPath;
  std::string FErrorText;
  TState FState = TState::Failed;
  int FFd = -1;
};

}  // namespace marvok
