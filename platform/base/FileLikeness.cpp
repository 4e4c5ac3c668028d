#include "platform/base/FileLikeness.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ground/EAuException.h"

namespace marvok {
namespace {

[[noreturn]] void Raise(const char* what, int error) {
  throw EAuException(std::string(what) + ": " + std::system_category().message(error));
}

// True when the call succeeded; false when it was not permitted (EINVAL: an owner that
// this user namespace cannot name).
bool Permitted(int result, const char* what) {
  if (result == 0) return true;
  if (errno != EPERM && errno != EINVAL) Raise(what, errno);
  return false;
}

}  // namespace

void TakeLikeness(int handle, const struct stat& like) {
  struct stat now {};
  if (::fstat(handle, &now) != 0) Raise("cannot query the file", errno);
  // Owner first: changing it may clear set-id bits, which the mode then puts back.
  bool ownerKept = now.st_uid == like.st_uid, groupKept = now.st_gid == like.st_gid;
  if (!ownerKept || !groupKept) {
    constexpr const char* what = "cannot set the owner of the file";
    if (Permitted(::fchown(handle, like.st_uid, like.st_gid), what)) {
      ownerKept = groupKept = true;
    } else if (!groupKept) {
      groupKept = Permitted(::fchown(handle, uid_t(-1), like.st_gid), what);
    }
  }
  mode_t mode = like.st_mode & 07777;
  if (!ownerKept) mode &= ~mode_t(S_ISUID);
  if (!groupKept) mode &= ~mode_t(S_ISGID);
  if (::fchmod(handle, mode) != 0) Raise("cannot set the mode of the file", errno);
}

}  // namespace marvok
