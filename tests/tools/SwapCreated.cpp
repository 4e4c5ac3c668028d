// Loaded with LD_PRELOAD into a program under test, it plays another user of a folder that
// both may write: as soon as the program creates a file (O_CREAT | O_EXCL) whose name ends
// with $MARVOK_SWAP_SUFFIX, that name is given to a symbolic link to $MARVOK_SWAP_TARGET.
// A program that goes on through the handle it created is not fooled; one that opens the
// name again writes into the target.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Watched(const char* path, int flags) {
  const char* suffix = std::getenv("MARVOK_SWAP_SUFFIX");
  if (!suffix || !*suffix || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return false;
  const std::size_t length = std::strlen(path), wanted = std::strlen(suffix);
  return length >= wanted && std::memcmp(path + length - wanted, suffix, wanted) == 0;
}

void Swap(int dirfd, const char* path) {
  const char* target = std::getenv("MARVOK_SWAP_TARGET");
  if (!target) return;
  const int saved = errno;
  const std::string link = std::string(path) + ".swap";
  if (::symlinkat(target, dirfd, link.c_str()) == 0) ::renameat(dirfd, link.c_str(), dirfd, path);
  errno = saved;
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

template <class TOpen>
TOpen Next(const char* name) {
  return reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  const int fd = real(dirfd, path, flags, mode);
  if (fd >= 0 && Watched(path, flags)) Swap(dirfd, path);
  return fd;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  const int fd = real(path, flags, mode);
  if (fd >= 0 && Watched(path, flags)) Swap(AT_FDCWD, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const auto real = Next<int (*)(const char*, int, ...)>("open64");
  const int fd = real(path, flags, mode);
  if (fd >= 0 && Watched(path, flags)) Swap(AT_FDCWD, path);
  return fd;
}

}  // extern "C"
