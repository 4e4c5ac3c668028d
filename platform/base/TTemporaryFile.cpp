#include "platform/base/TTemporaryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "ground/EAuException.h"
#include "platform/base/FileLikeness.h"

namespace marvok {
namespace {

[[noreturn]] void Raise(const std::string& what, int error) {
  throw EAuException(what + ": " + std::system_category().message(error));
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// ".NAME.TAG-" with NAME cut (at a UTF-8 character boundary) so that the whole temporary
// name, six more characters included, stays within the folder's limit.
std::string PrefixFor(const std::string& target, const std::string& tag) {
  const std::string suffix = "." + tag + "-";
  std::string name = std::filesystem::path(target).filename().string();
  const std::size_t room = NAME_MAX - 1 - suffix.size() - 6;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + suffix;
}

bool IsTemporaryOf(const std::string& entry, const std::string& tag) {
  const std::string marker = "." + tag + "-";
  if (entry.size() < marker.size() + 7 || entry[0] != '.') return false;
  return entry.compare(entry.size() - 6 - marker.size(), marker.size(), marker) == 0;
}

std::string RandomSuffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string s;
  for (int i = 0; i < 6; ++i) s += letters[engine() % (sizeof letters - 1)];
  return s;
}

// True when `name` in `folder` still names the file open as `handle`.
bool StillNamed(int handle, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(handle, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

void SyncFolder(const std::string& folder) {
  // The rename reaches the disk with the folder; failing that only costs durability.
  const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0) {
    ::fsync(handle);
    ::close(handle);
  }
}

}  // namespace

TTemporaryFile::TTemporaryFile(const std::string& target, const std::string& tag,
                               const std::optional<struct stat>& like, TKind kind)
    : FTarget(target), FTag(tag) {
  const std::string folder = FolderOf(target);
  RemoveStale(target, tag);
  if (kind == TKind::Automatic) OpenUnnamed(folder);
  if (FHandle < 0) OpenNamed(folder);
  try {
    TakeLikeness(like);
  } catch (...) {
    Abandon();   // a constructor that throws gets no destructor
    ::close(FHandle);
    throw;
  }
}

TTemporaryFile::~TTemporaryFile() {
  if (!FCommitted) Abandon();
  if (FHandle >= 0) ::close(FHandle);
}

void TTemporaryFile::OpenUnnamed(const std::string& folder) {
  FHandle = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (FHandle >= 0) {
    // Held like a named one, so that the moment between link and rename in Commit leaves
    // nothing the clean-up of a later run would mistake for live.
    ::flock(FHandle, LOCK_EX);
    return;
  }
  // Only a file system without O_TMPFILE falls back to a name; other failures are real.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Raise("cannot create a temporary file in " + folder, errno);
}

void TTemporaryFile::OpenNamed(const std::string& folder) {
  const std::string prefix = (std::filesystem::path(folder) / PrefixFor(FTarget, FTag)).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + RandomSuffix();
    const int handle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0 && errno == EEXIST) continue;
    if (handle < 0) Raise("cannot create a temporary file in " + folder, errno);
    // The clean-up of another run may have taken the file between the open and the lock:
    // then the name is gone and another one is tried.
    ::flock(handle, LOCK_EX);
    if (StillNamed(handle, name)) {
      FHandle = handle;
      FName = name;
      return;
    }
    ::close(handle);
  }
  Raise("cannot create a temporary file in " + folder, EEXIST);
}

void TTemporaryFile::TakeLikeness(const std::optional<struct stat>& like) {
  if (like) return marvok::TakeLikeness(FHandle, *like);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(FHandle, 0666 & ~mask) != 0) Raise("cannot set the mode of the temporary file", errno);
}

// Never the name, even for a named file: in a folder others may write, the name could be
// given to another file (a link to one of the user's) between the creation and the open.
std::string TTemporaryFile::Path() const { return "/proc/self/fd/" + std::to_string(FHandle); }

void TTemporaryFile::Commit() {
  while (::fsync(FHandle) != 0)
    if (errno != EINTR) Raise("cannot flush", errno);
  const std::string folder = FolderOf(FTarget);
  if (!Named()) {
    // An unnamed file gets a name (link cannot replace) and that name is renamed over the
    // target; /proc serves users without the capability linkat(AT_EMPTY_PATH) needs.
    const std::string prefix = (std::filesystem::path(folder) / PrefixFor(FTarget, FTag)).string();
    for (int attempt = 0; attempt < 100 && FName.empty(); ++attempt) {
      const std::string name = prefix + RandomSuffix();
      if (::linkat(AT_FDCWD, Path().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(FHandle, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        FName = name;
      else if (errno != EEXIST)
        Raise("cannot name the temporary file", errno);
    }
    if (FName.empty()) Raise("cannot name the temporary file", EEXIST);
  }
  // In a folder others may write, the name may have been given to another file (a link to
  // one of the user's): that one never takes the target's place.
  if (!StillNamed(FHandle, FName)) {
    const std::string name = std::exchange(FName, std::string());   // not ours to remove
    throw EAuException("cannot replace the file: " + name + " was replaced by another file");
  }
  if (::rename(FName.c_str(), FTarget.c_str()) != 0) {
    const int error = errno;
    Abandon();
    Raise("cannot replace the file", error);
  }
  FCommitted = true;
  FName.clear();
  SyncFolder(folder);
}

void TTemporaryFile::Abandon() noexcept {
  if (FCommitted || FName.empty()) return;
  ::unlink(FName.c_str());
  FName.clear();
}

int TTemporaryFile::RemoveStale(const std::string& target, const std::string& tag) {
  const std::string folder = FolderOf(target);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir))
    if (IsTemporaryOf(entry->d_name, tag)) candidates.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& entry : candidates) {
    const std::string path = (std::filesystem::path(folder) / entry).string();
    const int handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) continue;
    struct stat status {};
    // Only our own regular files, and only those no live process holds.
    if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        ::flock(handle, LOCK_EX | LOCK_NB) == 0 && StillNamed(handle, path) && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(handle);
  }
  return removed;
}

}  // namespace marvok
