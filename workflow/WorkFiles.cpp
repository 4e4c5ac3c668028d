/*
 * Creates scratch files whose names carry the process id, so that a later run can tell which ones
 * a dead process left behind. MakeWorkFile first clears such leftovers from its folder through
 * RemoveStaleWorkFiles, and CopyReplacing fills one of its files and renames it over the target.
 */
#include "workflow/WorkFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <vector>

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

}  // namespace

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

fs::path MakeWorkFile(const fs::path& folder, const std::string& suffix, std::string& error) {
  RemoveStaleWorkFiles(folder);
  thread_local std::mt19937_64 random(std::random_device{}() ^ std::uint64_t(::getpid()) << 32);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string stem = kPrefix + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < kRandomLength; ++i) name += digits[random() % 36];
    const fs::path path = folder / (name + suffix);
    // O_EXCL makes the check and the creation one step; a taken name gives EEXIST and another try,
    // any other error ends the loop.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      error = SystemText(errno);
      return {};
    }
  }
  error = SystemText(EEXIST);
  return {};
}

std::string CopyReplacing(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (fs::equivalent(from, to, error)) return {};   // already the copy
  std::string text;
  const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  const fs::path part = MakeWorkFile(folder, ".part", text);
  if (part.empty()) return text;
  // The part file already exists, empty, so the copy must be allowed to overwrite it.
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(part, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return error.message();
  }
  return {};
}

}  // namespace marvok
