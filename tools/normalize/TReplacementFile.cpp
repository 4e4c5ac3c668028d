#include "tools/normalize/TReplacementFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "audio/core/EAuException.h"
#include "tools/normalize/Interruption.h"

namespace marvok {
namespace {

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// A hidden name beside the target that says whose it is, should anything stronger than a
// signal (a power cut, SIGKILL) leave it behind. A long name is cut (at a character
// boundary) so that the temporary name stays within the folder's limit.
std::string TemplateFor(const std::string& target) {
  const std::string prefix = ".", suffix = ".normalize-XXXXXX";
  std::string name = std::filesystem::path(target).filename().string();
  const std::size_t room = NAME_MAX - prefix.size() - suffix.size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;   // not inside a UTF-8 sequence
    name.resize(cut);
  }
  return (std::filesystem::path(FolderOf(target)) / (prefix + name + suffix)).string();
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& target, const struct stat& original) : FTarget(target) {
  std::string pattern = TemplateFor(target);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int handle = ::mkostemp(name.data(), O_CLOEXEC);
  if (handle < 0) RaiseSystemError("cannot create a temporary file in " + FolderOf(target), errno);
  FTemporaryName = name.data();
  FFile = TPosixFile(handle, FTemporaryName);
  try {
    // Owner first: changing it may clear set-id bits, which the mode then puts back. Only
    // root may give a file away; anyone else keeps the file as their own.
    if (::fchown(handle, original.st_uid, original.st_gid) != 0 && errno != EPERM)
      RaiseSystemError("cannot set the owner of the temporary file", errno);
    if (::fchmod(handle, original.st_mode & 07777) != 0)
      RaiseSystemError("cannot set the mode of the temporary file", errno);
  } catch (...) {
    Discard();   // a constructor that throws gets no destructor
    throw;
  }
}

TReplacementFile::~TReplacementFile() { Discard(); }

void TReplacementFile::Discard() {
  if (FCommitted || FTemporaryName.empty()) return;
  FFile = TPosixFile();
  ::unlink(FTemporaryName.c_str());
  FTemporaryName.clear();
}

void TReplacementFile::Write(std::span<const std::uint8_t> data) {
  FFile.WriteAll(data);
  ::sync_file_range(FFile.Handle(), FWritten, off_t(data.size()), SYNC_FILE_RANGE_WRITE);   // a hint only
  FWritten += std::int64_t(data.size());
}

void TReplacementFile::Commit() {
  FFile.Sync();
  FFile.Close();
  if (Interrupted()) throw EAuException("interrupted; file left as it was");
  if (::rename(FTemporaryName.c_str(), FTarget.c_str()) != 0) RaiseSystemError("cannot replace the file", errno);
  FCommitted = true;
  // The rename itself reaches the disk with the folder; failing that only costs durability.
  const int folder = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace marvok
