#include "tools/normalize/TPosixFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ground/EAuException.h"
#include "platform/base/Messages.h"
#include "platform/base/TStopSignals.h"

namespace marvok {
namespace {

void ThrowIfInterrupted() {
  if (TStopSignals::Requested()) throw EAuException(_("interrupted; file left as it was"));
}

}  // namespace

// The file name is not part of this text; RunNormalize puts it in front when printing.
void RaiseSystemError(const std::string& what, int error) {
  throw EAuException(what + ": " + std::strerror(error));
}

TPosixFile::~TPosixFile() {
  if (FHandle >= 0) ::close(FHandle);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
TPosixFile::TPosixFile(TPosixFile&& other) noexcept
    : FHandle(std::exchange(other.FHandle, -1)), FName(std::move(other.FName)) {}

TPosixFile& TPosixFile::operator=(TPosixFile&& other) noexcept {
  if (this != &other) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = std::exchange(other.FHandle, -1);
    FName = std::move(other.FName);
  }
  return *this;
}

TPosixFile TPosixFile::OpenForReading(const std::string& name) {
  // Non-blocking, so that a FIFO cannot hang the open; regular files ignore the flag. A
  // symbolic link is refused: the file is replaced by its name, and in a folder others may
  // write the link may have been put in the place of the file meant, to make us rewrite the
  // one it names.
  const int handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (handle < 0 && errno == ELOOP) throw EAuException(_("a symbolic link, not the file itself; left as it was"));
  if (handle < 0) RaiseSystemError(_("cannot open"), errno);
  TPosixFile file(handle, name);
  // Anything else (a FIFO, a device, a folder) would be replaced by a regular file.
  if (!S_ISREG(file.Status().st_mode)) throw EAuException(_("not a regular file; left as it was"));
  posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

struct stat TPosixFile::Status() const {
  struct stat status {};
  if (::fstat(FHandle, &status) != 0) RaiseSystemError(_("cannot query"), errno);
  return status;
}

std::size_t TPosixFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ThrowIfInterrupted();
    const ssize_t got = ::pread(FHandle, buffer.data() + done, buffer.size() - done, off_t(offset + std::int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseSystemError(_("cannot read"), errno);
    if (got == 0) break;
    done += std::size_t(got);
  }
  return done;
}

void TPosixFile::WriteAllAt(std::int64_t offset, std::span<const std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ThrowIfInterrupted();
    const ssize_t put =
        ::pwrite(FHandle, buffer.data() + done, buffer.size() - done, off_t(offset + std::int64_t(done)));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) RaiseSystemError(_("cannot write"), errno);
    done += std::size_t(put);
  }
}

void TPosixFile::Sync() {
  while (::fsync(FHandle) != 0) {
    if (errno != EINTR) RaiseSystemError(_("cannot flush"), errno);
    ThrowIfInterrupted();
  }
}

void TPosixFile::Close() {
  if (FHandle < 0) return;
  const int result = ::close(std::exchange(FHandle, -1));
  // After a successful fsync an error from close is a late write error all the same.
  if (result != 0 && errno != EINTR) RaiseSystemError(_("cannot close"), errno);
}

}  // namespace marvok
