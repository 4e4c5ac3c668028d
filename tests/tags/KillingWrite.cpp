// Loaded with LD_PRELOAD into a program under test: counts the write() calls on files in the
// folder $MARVOK_KILL_FOLDER (names that start with it, unnamed files there included) and
// ends the process with SIGKILL at call number $MARVOK_KILL_AT_WRITE, before it writes. With
// $MARVOK_KILL_PART set, that call first writes up to the next page boundary of the file, as
// the kernel does when a kill stops a write that spans pages. With $MARVOK_COUNT_WRITES_TO
// set, each counted call adds one byte to that file, so that a run tells how many there are.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using TWrite = ssize_t (*)(int, const void*, size_t);

TWrite RealWrite() {
  static const TWrite real = reinterpret_cast<TWrite>(dlsym(RTLD_NEXT, "write"));
  return real;
}

bool Watched(int fd) {
  const char* folder = std::getenv("MARVOK_KILL_FOLDER");
  if (!folder || !*folder) return false;
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  const std::size_t length = std::strlen(folder);
  return n > 0 && std::size_t(n) > length && std::memcmp(link, folder, length) == 0 && link[length] == '/';
}

void Count() {
  const char* path = std::getenv("MARVOK_COUNT_WRITES_TO");
  if (!path || !*path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  RealWrite()(fd, "w", 1);
  ::close(fd);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (Watched(fd)) {
    static long calls = 0;
    Count();
    const char* at = std::getenv("MARVOK_KILL_AT_WRITE");
    if (at && ++calls == std::atol(at)) {
      if (std::getenv("MARVOK_KILL_PART")) {
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        const size_t toPage = size_t(4096 - position % 4096);
        if (position >= 0 && toPage < count) RealWrite()(fd, buffer, toPage);
      }
      ::kill(::getpid(), SIGKILL);
    }
  }
  return RealWrite()(fd, buffer, count);
}
