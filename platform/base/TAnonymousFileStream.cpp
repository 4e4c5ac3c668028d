/*
 * Opens a nameless read-write scratch file as the handle of a stream. The system's unnamed files
 * are tried first, then a named file that is unlinked while open; the constructor turns failure of
 * both into an exception.
 */
#include "platform/base/TAnonymousFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "ground/EAuException.h"

namespace marvok {
namespace {

// An empty TMPDIR counts as unset.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

int OpenAnonymous() {
  const std::string folder = TemporaryFolder();
  int handle = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (handle >= 0) return handle;
  // These codes are taken as O_TMPFILE not being supported (a kernel that does not know it reports
  // EISDIR); others, such as EACCES, fail at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  // A file system without unnamed files: a private name, removed at once.
  std::string name = folder + "/.marvok-scratch-XXXXXX";
  handle = ::mkostemp(name.data(), O_CLOEXEC);
  if (handle >= 0) ::unlink(name.c_str());
  return handle;
}

}  // namespace

TAnonymousFileStream::TAnonymousFileStream() : THandleStream(OpenAnonymous()) {
  if (FHandle < 0)
    throw EAuException("cannot create a scratch file in " + TemporaryFolder() + ": " +
                       std::system_category().message(errno));
}

TAnonymousFileStream::~TAnonymousFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace marvok
