// The working folder's lock file, in a folder others may write: a link put in its place is
// never followed, so the lock never makes or opens the file the link names.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/TFolderLock.h"
#include "tests/support/TempDir.h"

namespace marvok {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  test::TempDir dir;
  const fs::path named = dir.File("named by the link");
  fs::create_symlink(named, dir.File(TFolderLock::FileName));
  const TFolderLock lock(dir.Path().string());
  EXPECT_EQ(lock.State(), TFolderLock::TState::Failed);
  EXPECT_FALSE(lock.ErrorText().empty());
  EXPECT_FALSE(fs::exists(named));
}

}  // namespace
}  // namespace marvok
