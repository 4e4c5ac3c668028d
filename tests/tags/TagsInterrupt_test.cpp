// `marvok-convert tags --set` puts the new tag in front by moving the whole file in place: an
// interrupt at any moment must leave the file as it was or as the finished write leaves it,
// never half-moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

extern char** environ;

using namespace marvok;
using namespace std::chrono_literals;

namespace {

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kChunks = 96;   // large enough that the move takes a while

// Content where every megabyte differs, so a half-moved file cannot match by chance.
void WriteContent(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(kChunk);
  for (std::size_t c = 0; c < kChunks; ++c) {
    for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = char((i * 7 + c * 131) >> 3);
    out.write(chunk.data(), std::streamsize(chunk.size()));
  }
}

bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(kChunk), bb(kChunk);
  while (fa && fb) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return true;
}

pid_t StartSet(const std::filesystem::path& file) {
  std::vector<std::string> args = {Program, "tags", "--set", "title=Interrompido", "--set", "artist=Marvok",
                                   file.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return raw;
}

}  // namespace

TEST(TagsInterrupt, CtrlCOrSigtermAtAnyMomentLeavesTheFileWholeOldOrNew) {
  test::TempDir dir;
  const auto before = dir.File("before.bin"), after = dir.File("after.bin"), file = dir.File("song.mp3");
  WriteContent(before);
  std::filesystem::copy_file(before, after);
  const auto start = std::chrono::steady_clock::now();
  const int done = Wait(StartSet(after));
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(done) && WEXITSTATUS(done) == 0);
  ASSERT_GT(std::filesystem::file_size(after), std::filesystem::file_size(before));

  // Signals spread over the length of an uninterrupted run, so some land in the middle of the move.
  int interrupted = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int step = 1; step <= 6; ++step) {
      std::filesystem::copy_file(before, file, std::filesystem::copy_options::overwrite_existing);
      const pid_t pid = StartSet(file);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(whole * step / 7);
      ::kill(pid, signal);
      const int raw = Wait(pid);
      if (WIFSIGNALED(raw)) ++interrupted;
      const bool old = SameBytes(file, before), finished = SameBytes(file, after);
      EXPECT_TRUE(old || finished) << "signal " << signal << " at " << step << "/7 of the run: size "
                                   << std::filesystem::file_size(file);
    }
  }
  // The case would prove nothing if every run had finished before its signal.
  EXPECT_GT(interrupted, 0);
}
