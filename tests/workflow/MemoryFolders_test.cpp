// The memory folders an intermediate file may go to, and the room a conversion holds there.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <linux/magic.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "workflow/TWorkRoom.h"
#include "workflow/WorkFiles.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

bool OnTmpfs(const fs::path& folder) {
  struct statfs system {};
  return ::statfs(folder.c_str(), &system) == 0 && system.f_type == TMPFS_MAGIC;
}

// Sets an environment variable for the test's length.
class TEnvironment {
public:
  TEnvironment(const char* name, const std::optional<std::string>& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~TEnvironment() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

class MemoryFolders : public testing::Test {
protected:
  void SetUp() override {
    if (!OnTmpfs("/dev/shm")) GTEST_SKIP() << "no memory file system at /dev/shm";
    FMemory.emplace("/dev/shm");
    ::chmod(FMemory->Path().c_str(), 0700);
  }
  const fs::path& Memory() const { return FMemory->Path(); }   // a private folder in memory

private:
  std::optional<TempDir> FMemory;
};

bool Lists(const std::vector<fs::path>& folders, const fs::path& folder) {
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

// $XDG_RUNTIME_DIR comes first where it is a private folder in memory; anything else it may
// name is passed over.
TEST_F(MemoryFolders, TheRuntimeFolderServesOnlyWhenPrivateAndInMemory) {
  TempDir disk;   // the system's temporary folder: on a disk here unless it is itself in memory
  ::chmod(disk.Path().c_str(), 0700);
  TempDir open("/dev/shm");
  ::chmod(open.Path().c_str(), 0755);
  struct Case {
    const char* Label;
    std::optional<std::string> Value;
    bool Listed;
  };
  for (const Case& c : {Case{"private, in memory", Memory().string(), true},
                        Case{"others may read it", open.Path().string(), false},
                        Case{"a relative name", Memory().filename().string(), false},
                        Case{"on a disk", disk.Path().string(), OnTmpfs(disk.Path())},
                        Case{"unset", std::nullopt, false}}) {
    SCOPED_TRACE(c.Label);
    TEnvironment runtime("XDG_RUNTIME_DIR", c.Value);
    const std::vector<fs::path> folders = MemoryWorkFolders();
    EXPECT_EQ(!folders.empty() && c.Value && folders.front() == fs::path(*c.Value), c.Listed);
    EXPECT_FALSE(Lists(folders, open.Path()));
  }
}

// A conversion's room goes to the first folder with room for the file and the tool's copy
// beside it, in half of what the folder can take; a folder not in memory never has room.
TEST_F(MemoryFolders, TheRoomGoesToTheFirstFolderWhereTheFileFits) {
  TempDir disk;
  if (OnTmpfs(disk.Path())) GTEST_SKIP() << "the temporary folder is in memory";
  EXPECT_EQ(MemoryRoom(disk.Path()), 0);
  ASSERT_GT(MemoryRoom(Memory()), 1 << 20);

  const TWorkRoom small = TWorkRoom::Take({disk.Path(), Memory()}, 1 << 20);
  EXPECT_EQ(small.Folder(), Memory());
  EXPECT_FALSE(TWorkRoom::Take({Memory()}, 0)) << "a file of unknown size";
  EXPECT_FALSE(TWorkRoom::Take({Memory()}, std::int64_t(1) << 50)) << "a file larger than any memory";
  EXPECT_FALSE(TWorkRoom::Take({disk.Path()}, 1));
}

// The conversions of a process count the room the others hold: two files of a fifth of the
// room each need four fifths (each with its copy), beyond the half a conversion may use.
TEST_F(MemoryFolders, RoomHeldByOneConversionIsNotCountedByAnother) {
  const std::int64_t fifth = MemoryRoom(Memory()) / 5;
  std::optional<TWorkRoom> first(TWorkRoom::Take({Memory()}, fifth));
  ASSERT_TRUE(*first);
  EXPECT_FALSE(TWorkRoom::Take({Memory()}, fifth)) << "counted the room the first one holds";
  first.reset();   // its conversion ended
  EXPECT_TRUE(TWorkRoom::Take({Memory()}, fifth));
}

}  // namespace
}  // namespace marvok::test
