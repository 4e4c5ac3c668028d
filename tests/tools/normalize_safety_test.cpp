// normalize rewrites only WAV files, and a kill leaves no temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

Bytes Quiet16(int frames) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < frames; ++i) s.push_back(std::int16_t((i % 200) - 100));
  return Pcm16(s);
}

// Files that hold a WAV file some way in but are not one from byte 0: the reader would find
// the header, the rewrite would change bytes inside a tar or after foreign data.
TEST(NormalizeSafety, OnlyFilesThatBeginAsRiffWaveAreRewritten) {
  TempDir dir, scratch;
  const Bytes wav = WavBuilder().FmtPcm(1, 8000, 16).Data(Quiet16(4000)).Build();
  WriteFile(dir.File("song.wav"), wav);
  Bytes prefixed = Pattern(3000, 3);
  prefixed.insert(prefixed.end(), wav.begin(), wav.end());
  WriteFile(dir.File("prefixed.wav"), prefixed);
  std::vector<std::string> files = {dir.File("prefixed.wav").string()};
  if (HaveProgram("tar")) {
    ASSERT_EQ(RunShell("cd '" + dir.Path().string() + "' && tar -cf archive.tar song.wav", scratch.Path()).Status, 0);
    files.push_back(dir.File("archive.tar").string());
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Bytes before = ReadFile(file);
    const TToolResult r = RunTool("normalize", {file}, scratch.Path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "normalize: " + file + ": does not begin with a RIFF/WAVE header; left as it was\n");
    EXPECT_EQ(ReadFile(file), before);
    // Measuring only reads: still allowed.
    const TToolResult measured = RunTool("normalize", {"-n", file}, scratch.Path());
    EXPECT_EQ(measured.Status, 0) << measured.Err;
    EXPECT_NE(measured.Out.find("not applied (-n)"), std::string::npos) << measured.Out;
    EXPECT_EQ(ReadFile(file), before);
  }
  EXPECT_EQ(RunTool("normalize", {dir.File("song.wav").string()}, scratch.Path()).Status, 0);
  EXPECT_NE(ReadFile(dir.File("song.wav")), wav);
}

TEST(NormalizeSafety, SigkillLeavesTheFileAndNoTemporaryFile) {
  TempDir dir;
  const Bytes wav = WavBuilder().FmtPcm(2, 44100, 16).Data(Quiet16(2 * 44100 * 60)).Build();   // 10 MB
  const std::string path = dir.File("long.wav").string(), program = ToolPath("normalize");
  std::optional<int> killed;
  for (int attempt = 0; attempt < 10 && !killed; ++attempt) {
    WriteFile(path, wav);
    std::vector<std::string> args = {program, "-q", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int raw = 0;
    bool sent = false;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
      if (!sent && (HoldsUnnamedFile(pid, dir.Path()) || FolderNames(dir.Path()).size() > 1)) {
        ::kill(pid, SIGKILL);
        sent = true;
      }
    }
    if (sent && WIFSIGNALED(raw)) killed = raw;
  }
  ASSERT_TRUE(killed) << "the run always ended before the kill landed";
  EXPECT_EQ(ReadFile(path), wav);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"long.wav"});
}

}  // namespace
}  // namespace marvok::test
