#include "workflow/WorkFiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include "platform/base/FileLikeness.h"

namespace marvok {
namespace {

namespace fs = std::filesystem;

constexpr char kPrefix[] = ".marvok-";
constexpr int kRandomLength = 10;

std::string SystemText(int error) { return std::error_code(error, std::generic_category()).message(); }

bool AllDigits(const std::string& text) {
  // Ten digits at most keep stoll from overflowing; a value such as 9999999999 still parses and is
  // then refused by the range check in OwnerOf.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process a work file names, or 0 when the name is not one of ours.
pid_t OwnerOf(const std::string& name) {
  const std::string prefix = kPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::size_t dash = name.find('-', prefix.size());
  const std::size_t dot = name.find('.', prefix.size());
  // In ".marvok-123-abcdefghij.wav" the dash is at 11 and the dot at 22, which is 11 + 1 + 10.
  if (dash == std::string::npos || dot == std::string::npos || dot != dash + 1 + kRandomLength) return 0;
  const std::string pid = name.substr(prefix.size(), dash - prefix.size());
  if (!AllDigits(pid)) return 0;
  const long long value = std::stoll(pid);
  return value > 0 && value <= 0x7FFFFFFF ? pid_t(value) : 0;
}

// Signal 0 delivers nothing and only tests for the process. EPERM means it exists under another
// user, so ESRCH alone counts as gone.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// True while the work file's name still names the file open as its handle.
bool StillNamed(const TWorkFile& work) {
  struct stat open {}, named {};
  return ::fstat(work.Handle.Get(), &open) == 0 && ::lstat(work.Path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Copies the rest of `from` to `to`; returns the system's text, empty on success.
std::string CopyData(int from, int to) {
  std::vector<char> buffer(std::size_t(1) << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemText(errno);
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, std::size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return SystemText(errno);
      done += put;
    }
  }
}

bool OnMemoryFileSystem(const fs::path& folder) {
  struct statfs system {};
  return ::statfs(folder.c_str(), &system) == 0 &&
         (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
}

// A folder only this user may write, as $XDG_RUNTIME_DIR must be (mode 0700 or tighter).
bool PrivateFolder(const fs::path& folder) {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

// A folder this user may write where others who may write it too cannot remove or rename
// the user's files (the sticky bit, as on /dev/shm).
bool SharedFolderKeepsOwnFiles(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || ::access(folder.c_str(), W_OK | X_OK) != 0)
    return false;
  return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0;
}

// The memory the system can still give without swapping, from /proc/meminfo; 0 when unknown.
std::int64_t AvailableMemory() {
  std::ifstream info("/proc/meminfo");
  std::string key;
  std::int64_t kib = 0;
  std::string unit;
  while (info >> key >> kib) {
    std::getline(info, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

}  // namespace

void RemoveStaleWorkFilesOnce(const std::vector<fs::path>& folders) {
  static std::mutex lock;
  static std::set<fs::path> cleaned;
  for (const fs::path& folder : folders) {
    {
      std::lock_guard guard(lock);
      if (!cleaned.insert(folder).second) continue;
    }
    RemoveStaleWorkFiles(folder);
  }
}

std::vector<fs::path> MemoryWorkFolders() {
  std::vector<fs::path> folders;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    if (PrivateFolder(runtime) && OnMemoryFileSystem(runtime)) folders.emplace_back(runtime);
  if (SharedFolderKeepsOwnFiles("/dev/shm") && OnMemoryFileSystem("/dev/shm")) folders.emplace_back("/dev/shm");
  return folders;
}

std::int64_t MemoryRoom(const fs::path& folder) {
  struct statvfs system {};
  if (!OnMemoryFileSystem(folder) || ::statvfs(folder.c_str(), &system) != 0) return 0;
  const std::int64_t free = std::int64_t(system.f_bavail) * std::int64_t(system.f_frsize);
  return std::min(free, AvailableMemory());
}

int RemoveStaleWorkFiles(const fs::path& folder) {
  std::error_code error;
  // Paths are gathered first and unlinked afterwards, so the folder does not change while it is
  // being read.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const pid_t owner = OwnerOf(it->path().filename().string());
    if (owner == 0 || owner == ::getpid() || !ProcessGone(owner)) continue;
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
      stale.push_back(it->path());
  }
  int removed = 0;
  for (const fs::path& path : stale)
    if (::unlink(path.c_str()) == 0) ++removed;
  return removed;
}

TWorkFile CreateWorkFile(const fs::path& path, int& error) {
  TWorkFile work{path, {}};
  // O_EXCL: never a file that is there; O_NOFOLLOW: nor the file a link there names.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0666);
  error = fd < 0 ? errno : 0;
  if (fd < 0) return work;
  work.Handle = TFileHandle(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = errno;
    ::unlink(path.c_str());
    work.Handle.Close();
    return work;
  }
  work.Owner = status.st_uid;
  return work;
}

TWorkFile MakeWorkFile(const fs::path& folder, const std::string& suffix, std::string& error) {
  RemoveStaleWorkFiles(folder);
  thread_local std::mt19937_64 random(std::random_device{}() ^ std::uint64_t(::getpid()) << 32);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string stem = kPrefix + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < kRandomLength; ++i) name += digits[random() % 36];
    int failure = 0;
    TWorkFile work = CreateWorkFile(folder / (name + suffix), failure);
    if (work) return work;
    if (failure != EEXIST) {
      error = SystemText(failure);
      return {};
    }
  }
  error = SystemText(EEXIST);
  return {};
}

std::string TakeLikenessOf(const fs::path& replaced, const TWorkFile& work) {
  struct stat status {};
  // A link in the way is replaced, not what it names: it lends no mode.
  if (::lstat(replaced.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  try {
    TakeLikeness(work.Handle.Get(), status);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TFileHandle OpenOwnWorkFile(const fs::path& path, uid_t owner, std::string& error) {
  TFileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    error = errno == ELOOP ? "it was replaced by a symbolic link" : SystemText(errno);
    return file;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    error = SystemText(errno);
    return {};
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != owner) {
    error = "it was replaced by a file this conversion did not make";
    return {};
  }
  return file;
}

std::string PutInPlace(const TWorkFile& work, const fs::path& to) {
  if (!StillNamed(work)) return "the intermediate file " + work.Path.string() + " was replaced by another file";
  std::error_code error;
  fs::rename(work.Path, to, error);
  return error ? error.message() : std::string();
}

std::string CopyReplacing(const fs::path& from, const fs::path& to, TFileHandle* copy) {
  // Non-blocking, so that a FIFO cannot hang the open; regular files ignore the flag.
  TFileHandle source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {}, target {};
  if (!source || ::fstat(source.Get(), &status) != 0) return SystemText(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == status.st_dev && target.st_ino == status.st_ino) {
    if (copy) *copy = std::move(source);   // already the copy
    return {};
  }
  std::string text;
  const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  const TWorkFile part = MakeWorkFile(folder, ".part", text);
  if (!part) return text;
  // Reopened through the creating handle before the mode is changed: it is this file, and
  // readable whatever the source's mode.
  TFileHandle written;
  if (copy) {
    written = TFileHandle(::open(("/proc/self/fd/" + std::to_string(part.Handle.Get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (!written) text = SystemText(errno);
  }
  // The copy is as private as its source from its first byte.
  if (text.empty() && ::fchmod(part.Handle.Get(), status.st_mode & 0777) != 0) text = SystemText(errno);
  if (text.empty()) text = CopyData(source.Get(), part.Handle.Get());
  if (text.empty()) text = PutInPlace(part, to);
  if (!text.empty() && StillNamed(part)) ::unlink(part.Path.c_str());
  if (text.empty() && copy) *copy = std::move(written);
  return text;
}

}  // namespace marvok
