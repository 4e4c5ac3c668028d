// `marvok-convert tags` stopped at any moment must leave each file as it was or as the
// finished change leaves it, never half written: killed before each of its writes in turn (and
// within a write, where the kernel may stop one), and by signals spread over a long run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/tags/Id3Bytes.h"
#include "tests/tags/MpegFrames.h"

extern char** environ;

using namespace marvok;
using namespace marvok::test::id3;
using marvok::test::Bytes;
using namespace std::chrono_literals;

namespace {

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";

// Starts the program with `args` and the variables `extra` added to the environment, its
// standard error thrown away.
pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> all = {Program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables(extra);
  for (char** e = environ; *e; ++e) variables.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return raw;
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(TagsInterrupt, AKillBeforeOrWithinAnyWriteLeavesTheFileOldOrNew) {
  test::TempDir dir;
  const auto work = dir.File("work folder");
  std::filesystem::create_directory(work);
  const auto file = work / "song.mp3", counts = dir.File("writes");
  const Bytes sound = test::MpegFrames(15000);   // 6 MB: a rewrite takes several writes
  const Bytes roomless = Tag(3, 0, Frame23("TIT2", Latin1Text("Velho")));
  const Bytes roomy = Tag(3, 0, Frame23("TIT2", Latin1Text("Velho")), 500);
  const Bytes v1 = Cat({Text("TAG"), Bytes(125, 0)});
  // The loader splits LD_PRELOAD at spaces: the fixture is preloaded from the temporary folder.
  const auto fixture = dir.File("kill.so");
  std::filesystem::copy_file(MARVOK_KILLING_WRITE, fixture);
  const std::string preload = "LD_PRELOAD=" + fixture.string();
  struct Case {
    const char* what;
    Bytes old;
    std::vector<std::string> args;
  };
  for (const Case& c : std::vector<Case>{
           {"a tag that must grow", Cat({roomless, sound, v1}), {"tags", "--set", "title=Novo e mais longo", file.string()}},
           {"a change in the tag's room", Cat({roomy, sound}), {"tags", "--set", "title=Novo", file.string()}},
           {"a new tag", sound, {"tags", "--set", "artist=Eu", file.string()}},
           {"removal", Cat({roomy, sound, v1}), {"tags", "--delete", file.string()}},
       }) {
    SCOPED_TRACE(c.what);
    test::WriteFile(file, c.old);
    std::filesystem::remove(counts);
    const int done = Wait(Start(c.args, {preload, "MARVOK_KILL_FOLDER=" + work.string(), "MARVOK_COUNT_WRITES_TO=" + counts.string(),
                                         "ASAN_OPTIONS=verify_asan_link_order=0"}));
    ASSERT_TRUE(WIFEXITED(done) && WEXITSTATUS(done) == 0);
    const Bytes finished = test::ReadFile(file);
    ASSERT_NE(finished, c.old);
    const auto writes = long(std::filesystem::file_size(counts));
    ASSERT_GT(writes, 0);
    for (long at = 1; at <= writes; ++at) {
      for (bool part : {false, true}) {
        test::WriteFile(file, c.old);
        std::vector<std::string> env = {preload, "MARVOK_KILL_FOLDER=" + work.string(), "MARVOK_KILL_AT_WRITE=" + std::to_string(at),
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
        if (part) env.push_back("MARVOK_KILL_PART=1");
        const int raw = Wait(Start(c.args, env));
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << "write " << at << " of " << writes;
        const Bytes now = test::ReadFile(file);
        EXPECT_TRUE(now == c.old || now == finished) << "killed at write " << at << " of " << writes << (part ? ", within it" : "")
                                                     << ": size " << now.size();
      }
    }
    // A kill leaves no file behind but the song, whatever the moment.
    EXPECT_EQ(Names(work), std::vector<std::string>{"song.mp3"});
  }
}

// Ctrl-C, SIGTERM, SIGHUP and SIGKILL spread over the length of a long run.
TEST(TagsInterrupt, SignalsAtAnyMomentLeaveTheFileWholeOldOrNew) {
  test::TempDir dir;
  const auto before = dir.File("before.mp3"), after = dir.File("after.mp3"), file = dir.File("song.mp3");
  const Bytes old = Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("Velho"))), test::MpegFrames(230000)});   // 96 MB
  test::WriteFile(before, old);
  test::WriteFile(after, old);
  const std::vector<std::string> args = {"tags", "--set", "title=Interrompido", "--set", "artist=Marvok"};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> withAfter = args;
  withAfter.push_back(after.string());
  const int done = Wait(Start(withAfter));
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(done) && WEXITSTATUS(done) == 0);
  const Bytes finished = test::ReadFile(after);
  ASSERT_GT(finished.size(), old.size());

  int interrupted = 0;
  std::vector<std::string> withFile = args;
  withFile.push_back(file.string());
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    for (int step = 1; step <= 5; ++step) {
      std::filesystem::copy_file(before, file, std::filesystem::copy_options::overwrite_existing);
      const pid_t pid = Start(withFile);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(whole * step / 6);
      ::kill(pid, signal);
      const int raw = Wait(pid);
      if (WIFSIGNALED(raw)) ++interrupted;
      const Bytes now = test::ReadFile(file);
      EXPECT_TRUE(now == old || now == finished) << "signal " << signal << " at " << step << "/6 of the run: size " << now.size();
    }
  }
  // The case would prove nothing if every run had finished before its signal.
  EXPECT_GT(interrupted, 0);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"after.mp3", "before.mp3", "song.mp3"}));
}
