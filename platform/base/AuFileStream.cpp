#include "platform/base/AuFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ground/EAuException.h"

namespace marvok {
namespace {

// The operating system's text for an error number, in the process's locale
// (std::system_category goes through the thread-safe strerror_r).
[[noreturn]] void RaiseOsError(int error) {
  throw EAuException(std::system_category().message(error));
}

// A created file is only written (its header is patched by seeking, never read back): a
// process that held its own output pipe open for reading would never see its reader leave.
int OpenFlags(std::uint16_t mode) {
  if (mode == TAuFileStream::fmCreate) return O_WRONLY | O_CREAT | O_TRUNC;
  switch (mode & 3) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    case 2: return O_RDWR;
    default: return -1;   // access 3 has no meaning; refused like an invalid argument
  }
}

}  // namespace

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  // read() may return less than asked before the end of the file; keep going until the
  // count is complete or the file ends, so a short result always means the end.
  while (done < count) {
    ssize_t n = ::read(FHandle, out + done, std::size_t(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOsError(errno);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, in + done, std::size_t(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOsError(errno);
    }
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t position = ::lseek(FHandle, off_t(offset), whence);
  if (position < 0) RaiseOsError(errno);
  return position;
}

// A handle open to append (a shell's >>) puts every write at the end: what was written there
// cannot be rewritten either.
bool THandleStream::CanSeekBack() const {
  if (::lseek(FHandle, 0, SEEK_CUR) < 0) return false;
  const int flags = ::fcntl(FHandle, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0;
}

std::int64_t THandleStream::Size() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) RaiseOsError(errno);
  return st.st_size;
}

void THandleStream::SetSize(std::int64_t size) {
  if (::ftruncate(FHandle, off_t(size)) != 0) RaiseOsError(errno);
}

void THandleStream::Flush() {
  if (::fdatasync(FHandle) != 0) RaiseOsError(errno);
}

// The sharing bits (4 to 7) are accepted and not enforced: POSIX has no mandatory sharing,
// and advisory locks would bind only programs that ask for them (not the peers or the
// players that open our files).
TAuFileStream::TAuFileStream(const std::string& fileName, std::uint16_t mode) : THandleStream(-1) {
  int flags = OpenFlags(mode);
  if (flags < 0) RaiseOsError(EINVAL);
  // Child processes (the normalising tool, the shell) must not inherit our handles.
  int fd = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) RaiseOsError(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    RaiseOsError(error);
  }
  FHandle = fd;
}

TAuFileStream::TAuFileStream(TDuplicate source) : THandleStream(::fcntl(source.Handle, F_DUPFD_CLOEXEC, 0)) {
  if (FHandle < 0) RaiseOsError(errno);
}

TAuFileStream::~TAuFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace marvok
