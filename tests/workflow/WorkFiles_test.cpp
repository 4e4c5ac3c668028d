// The intermediate files of the standard conversion: named after their process, so that a
// later run can tell those of a killed one and remove them, and never those of a live one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "workflow/WorkFiles.h"

extern char** environ;

using namespace marvok;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A process id that no process has now: a child that has ended and been waited for.
pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::vector<std::string> WorkFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".marvok-", 0) == 0) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

TEST(WorkFiles, ANewFileIsNamedAfterItsProcessAndIsEmpty) {
  test::TempDir dir;
  std::string error;
  const TWorkFile a = MakeWorkFile(dir.Path(), ".wav", error), b = MakeWorkFile(dir.Path(), ".part", error);
  ASSERT_TRUE(a) << error;
  ASSERT_TRUE(b) << error;
  EXPECT_NE(a.Path, b.Path);
  const std::string stem = ".marvok-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(a.Path.filename().string().rfind(stem, 0), 0u) << a.Path;
  EXPECT_EQ(a.Path.extension(), ".wav");
  EXPECT_EQ(b.Path.extension(), ".part");
  EXPECT_EQ(fs::file_size(a.Path), 0u);
  EXPECT_EQ(a.Owner, ::geteuid());
  // The handle is the named file's, open for writing.
  ASSERT_EQ(::write(a.Handle.Get(), "abc", 3), 3);
  EXPECT_EQ(fs::file_size(a.Path), 3u);
  EXPECT_FALSE(MakeWorkFile(dir.File("no such folder"), ".wav", error));
  EXPECT_FALSE(error.empty());
}

TEST(WorkFiles, OnlyTheFilesOfGoneProcessesAreRemoved) {
  test::TempDir dir;
  const std::string gone = std::to_string(GonePid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string Name;
    bool Removed;
  };
  const Case cases[] = {
      {".marvok-" + gone + "-abcdefghij.wav", true},
      {".marvok-" + gone + "-0123456789.part", true},
      {".marvok-1-abcdefghij.wav", false},                  // init is alive
      {".marvok-" + self + "-abcdefghij.wav", false},       // this process's own
      {".marvok-" + gone + "-short.wav", false},            // not a name this makes
      {".marvok-abcdefghij.wav", false},                    // no process in the name
      {"marvok-" + gone + "-abcdefghij.wav", false},        // not hidden: the user's own
      {".marvok-" + gone + "x-abcdefghij.wav", false},
  };
  for (const Case& c : cases) Touch(dir.File(c.Name));
  fs::create_directory(dir.File(".marvok-" + gone + "-directory.wav"));
  fs::create_symlink(dir.File("elsewhere.wav"), dir.File(".marvok-" + gone + "-linkxxxxxx.wav"));
  EXPECT_EQ(RemoveStaleWorkFiles(dir.Path()), 2);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.File(c.Name)), !c.Removed) << c.Name;
  EXPECT_TRUE(fs::is_directory(dir.File(".marvok-" + gone + "-directory.wav")));
  EXPECT_TRUE(fs::is_symlink(dir.File(".marvok-" + gone + "-linkxxxxxx.wav")));
}

// A killed standard conversion leaves its intermediate file; the next run in that folder
// takes it away.
TEST(WorkFiles, TheNextRunRemovesWhatAKilledOneLeft) {
  test::TempDir in, out;
  const fs::path song = in.File("song.wav");
  test::WavBuilder().FmtPcm(2, 44100, 16).Data(test::Pattern(180 * 44100 * 4)).WriteTo(song);
  const std::string program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";
  std::vector<std::string> args = {program, "standard", "-q", "-o", out.Path().string(), song.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  bool left = false;
  for (int attempt = 0; attempt < 5 && !left; ++attempt) {
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Killed as soon as its first intermediate file is there.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (WorkFilesIn(out.Path()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    left = WIFSIGNALED(status) && !WorkFilesIn(out.Path()).empty();
  }
  ASSERT_TRUE(left) << "no run was caught with its intermediate file";

  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(out.File("song.wav")));
  EXPECT_EQ(WorkFilesIn(out.Path()), std::vector<std::string>{});
}

// The copies kept of a chosen file: its bytes and its permissions (a private file's copy is as
// private), an older copy of the same name replaced, no work file left.
TEST(WorkFiles, ACopyReplacesTheOlderOneWithTheSourcesBytesAndPermissions) {
  test::TempDir dir;
  const fs::path from = dir.File("song.wav"), to = dir.File("kept") / "song.wav";
  fs::create_directory(dir.File("kept"));
  const test::Bytes bytes = test::Pattern(3 << 20);   // more than one buffer
  for (const mode_t mode : {0600, 0644}) {
    SCOPED_TRACE(mode);
    test::WriteFile(from, bytes);
    ::chmod(from.c_str(), mode);
    Touch(to);
    ::chmod(to.c_str(), 0666);
    EXPECT_EQ(CopyReplacing(from, to), "");
    EXPECT_EQ(test::ReadFile(to), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(to.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    EXPECT_EQ(WorkFilesIn(dir.File("kept")), std::vector<std::string>{});
  }
  EXPECT_NE(CopyReplacing(dir.File("absent.wav"), to), "");
  EXPECT_EQ(test::ReadFile(to), bytes);
}

// The normalising tool replaces the first pass's file by its name; what the second pass then
// reads must still be a regular file of this user, never a link or someone else's file.
TEST(WorkFiles, OnlyAnOwnRegularFileIsOpenedAgain) {
  test::TempDir dir;
  Touch(dir.File("own.wav"));
  Touch(dir.File("other.wav"));
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.File("other.wav").c_str(), 65534, 65534), 0);
  }
  fs::create_symlink("own.wav", dir.File("link.wav"));
  fs::create_directory(dir.File("folder.wav"));
  struct Case {
    const char* Name;
    bool Opened;
  };
  for (const Case c : {Case{"own.wav", true}, Case{"link.wav", false}, Case{"folder.wav", false},
                       Case{"absent.wav", false}, Case{"other.wav", !root}}) {
    SCOPED_TRACE(c.Name);
    std::string error;
    const TFileHandle file = OpenOwnWorkFile(dir.File(c.Name), ::geteuid(), error);
    EXPECT_EQ(bool(file), c.Opened) << error;
    EXPECT_EQ(error.empty(), c.Opened) << error;
  }
}
