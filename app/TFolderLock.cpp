#include "app/TFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace marvok {

TFolderLock::TFolderLock(const std::string& folder)
    : FPath((std::filesystem::path(folder) / FileName).string()) {
  // Never through a link: in a folder others may write, O_CREAT would make the file it names.
  FFd = open(FPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (FFd < 0) {
    FErrorText = std::error_code(errno, std::generic_category()).message();
    return;
  }
  int status;
  while ((status = flock(FFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (status == 0) {
    FState = TState::Held;
    return;
  }
  FState = errno == EWOULDBLOCK ? TState::Busy : TState::Failed;
  FErrorText = std::error_code(errno, std::generic_category()).message();
  close(FFd);
  FFd = -1;
}

TFolderLock::~TFolderLock() {
  // The file stays: removing it could let a third process lock a file no one else sees.
  if (FFd >= 0)
    close(FFd);
}

}  // namespace marvok
