// Loaded with LD_PRELOAD into a program under test: read() or pread() on the file whose name
// ends with $MARVOK_FAIL_READ_PATH fails with EIO once its position (pread: its offset) reaches
// $MARVOK_FAIL_READ_AFTER bytes, as a disk with a bad sector would; with $MARVOK_FAIL_READ_EOF set it ends there
// instead, as a file cut by another program would.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using TRead = ssize_t (*)(int, void*, size_t);
using TPread = ssize_t (*)(int, void*, size_t, off_t);

bool Watched(int fd) {
  const char* suffix = std::getenv("MARVOK_FAIL_READ_PATH");
  if (!suffix || !*suffix) return false;
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  const std::size_t length = std::strlen(suffix);
  return std::size_t(n) >= length && std::memcmp(link + n - std::ptrdiff_t(length), suffix, length) == 0;
}

// How much of a read of `count` bytes at `position` may go through: -1 with errno set, or 0,
// at the limit; else up to it.
ssize_t Allowed(off_t position, size_t& count) {
  const char* after = std::getenv("MARVOK_FAIL_READ_AFTER");
  const off_t limit = after ? off_t(std::atoll(after)) : 0;
  if (position >= limit) {
    if (std::getenv("MARVOK_FAIL_READ_EOF")) return 0;
    errno = EIO;
    return -1;
  }
  if (off_t(count) > limit - position) count = size_t(limit - position);
  return 1;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const TRead real = reinterpret_cast<TRead>(dlsym(RTLD_NEXT, "read"));
  if (Watched(fd))
    if (const ssize_t allowed = Allowed(::lseek(fd, 0, SEEK_CUR), count); allowed <= 0) return allowed;
  return real(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const TPread real = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, "pread"));
  if (Watched(fd))
    if (const ssize_t allowed = Allowed(offset, count); allowed <= 0) return allowed;
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const TPread real = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, "pread64"));
  if (Watched(fd))
    if (const ssize_t allowed = Allowed(offset, count); allowed <= 0) return allowed;
  return real(fd, buffer, count, offset);
}
