#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

#include "tools/normalize/TPosixFile.h"

namespace marvok {

// The new contents of a file, written to a temporary file beside it (same folder, so the
// final rename is atomic) and put in its place by Commit. Until then the original is not
// touched; a replacement that is destroyed uncommitted removes its temporary file.
class TReplacementFile {
public:
  // `original` is the status of the file to replace: its mode and owner carry over.
  TReplacementFile(const std::string& target, const struct stat& original);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  const std::string& TemporaryName() const { return FTemporaryName; }
  // Appends `data` and starts its writeback, so that the final flush has little left to wait for.
  void Write(std::span<const std::uint8_t> data);
  // Flushes the data to the disk, renames the temporary file over the target and flushes
  // the folder entry.
  void Commit();

private:
  void Discard();

  std::string FTarget;
  std::string FTemporaryName;
  TPosixFile FFile;
  std::int64_t FWritten = 0;
  bool FCommitted = false;
};

}  // namespace marvok
