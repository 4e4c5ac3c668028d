#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>

namespace marvok {

// The new contents of a file, built in a temporary file in the target's folder (so that the
// final rename is atomic) and put in the target's place by Commit; until then the target is
// not touched. Where the file system allows it the temporary file has no name at all
// (O_TMPFILE), so that not even SIGKILL or a power cut can leave it behind; elsewhere it is
// a hidden ".NAME.TAG-XXXXXX" held under an flock, and each new one first removes the stale
// ones of the same pattern whose owner is gone (no lock). Destroyed uncommitted, it leaves
// nothing. Failures raise EAuException with the system's text.
class TTemporaryFile {
public:
  enum class TKind { Automatic, Named };   // Named: the fallback even where O_TMPFILE works

  // `like`: the file to replace, whose mode and owner carry over; unset for a new file,
  // which gets 0666 less the umask.
  TTemporaryFile(const std::string& target, const std::string& tag, const std::optional<struct stat>& like,
                 TKind kind = TKind::Automatic);
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  int Handle() const { return FHandle; }
  bool Named() const { return !FName.empty(); }
  // The named file's name in the target's folder; empty for an unnamed one.
  const std::string& Name() const { return FName; }
  // A path that opens this very file, whatever happens to its name: /proc/self/fd/N.
  std::string Path() const;
  // Flushes the data to the disk, puts the file in the target's place and flushes the folder.
  void Commit();
  // Removes a named temporary file at once; safe from a signal-driven exit path, and twice.
  void Abandon() noexcept;

  // Removes the temporary files of `tag` beside `target` whose owner is gone; returns how many.
  static int RemoveStale(const std::string& target, const std::string& tag);

private:
  void OpenUnnamed(const std::string& folder);
  void OpenNamed(const std::string& folder);
  void TakeLikeness(const std::optional<struct stat>& like);

  std::string FTarget;
  std::string FTag;
  std::string FName;   // empty for an unnamed file
  int FHandle = -1;
  bool FCommitted = false;
};

}  // namespace marvok
