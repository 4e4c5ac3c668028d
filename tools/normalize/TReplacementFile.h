#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/base/TStopSignals.h"
#include "platform/base/TTemporaryFile.h"
#include "tools/normalize/TPosixFile.h"

namespace marvok {

// The new contents of a file, written to a temporary file beside it (TTemporaryFile: no
// name at all where the file system allows, so that even a kill leaves nothing) and put in
// its place by Commit. Until then the original is not touched; a replacement that is
// destroyed uncommitted leaves no temporary file.
class TReplacementFile {
public:
  // `original` is the status of the file to replace: its mode and owner carry over.
  TReplacementFile(const std::string& target, const struct stat& original,
                   TTemporaryFile::TKind kind = TTemporaryFile::TKind::Automatic);
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // Writes `data` at `offset` and starts its writeback, so that the final flush has little left
  // to wait for. Parts of the file may be written so by several threads at once.
  void WriteAt(std::int64_t offset, std::span<const std::uint8_t> data);
  // Flushes the data to the disk and renames the temporary file over the target, unless an
  // interruption came first.
  void Commit();

private:
  TTemporaryFile FTemporary;
  // A run the stop signal cannot end in time (a write that waits) leaves no named temporary file.
  TStopSignals::TForcedEndWork FForcedEnd;
  TPosixFile FFile;   // a second handle on the temporary file, for writes that see interruptions
};

}  // namespace marvok
