/*
 * Pairs a TTemporaryFile, which does the final replacement, with a duplicate handle through which
 * the data is written and flushed.
 */
#include "tools/normalize/TReplacementFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ground/EAuException.h"
#include "platform/base/Messages.h"
#include "platform/base/TStopSignals.h"

namespace marvok {

TReplacementFile::TReplacementFile(const std::string& target, const struct stat& original, TTemporaryFile::TKind kind)
    : FTemporary(target, "normalize", original, kind), FForcedEnd([this] { FTemporary.Abandon(); }) {
  // A duplicate has its own descriptor, so Commit can close FFile while FTemporary still holds the
  // file open.
  const int handle = ::fcntl(FTemporary.Handle(), F_DUPFD_CLOEXEC, 0);
  if (handle < 0) RaiseSystemError(_("cannot open the temporary file"), errno);
  FFile = TPosixFile(handle, FTemporary.Path());
}

void TReplacementFile::WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
  FFile.WriteAllAt(offset, data);
  ::sync_file_range(FFile.Handle(), offset, off_t(data.size()), SYNC_FILE_RANGE_WRITE);   // a hint only
}

void TReplacementFile::Commit() {
  FFile.Sync();
  FFile.Close();
  // Close does not look for a stop request, so one that came during the flush is caught here,
  // before the target is replaced.
  if (TStopSignals::Requested()) throw EAuException(_("interrupted; file left as it was"));
  FTemporary.Commit();
}

}  // namespace marvok
