/*
 * Turns a single stat call into a reason text, with the empty string meaning a regular file.
 */
#include "platform/base/RegularFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace marvok {

std::string NotRegularFileReason(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::system_category().message(errno);
  const mode_t type = status.st_mode & S_IFMT;
  switch (type) {
    case S_IFREG: return {};
    // stat succeeds on a folder and leaves no error in errno, so EISDIR is named here to get the
    // system's wording.
    case S_IFDIR: return std::system_category().message(EISDIR);
    case S_IFIFO: return "a FIFO, not a regular file";
    case S_IFSOCK: return "a socket, not a regular file";
    case S_IFCHR:
    case S_IFBLK: return "a device, not a regular file";
    default: return "not a regular file";
  }
}

}  // namespace marvok
