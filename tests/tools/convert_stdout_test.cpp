// convert writes OUTPUT '-' through the standard output it was given, whatever that is: a
// file the shell cut or appends to, a device, a socket.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

// Checks that a WAV file written through standard output is byte for byte the one written to a
// named file. SetUp builds a stereo 16-bit input and converts it by name to 8-bit mono, which
// becomes the reference. The tests then repeat that conversion with '-' as OUTPUT, through shell
// redirections and a socket, and compare what arrives. The options in the three command lines must
// stay the same, or the comparison means nothing.
class ConvertToStandardOutput : public ::testing::Test {
protected:
  void SetUp() override {
    WavBuilder().FmtPcm(2, 22050, 16).Data(Pattern(4 * 5001)).WriteTo(In);
    const TToolResult r = RunTool("marvok-convert", {"convert", "-q", "-b", "8", "-c", "1", In, Expected}, FDir.Path());
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  std::string Convert() const {
    return ShellWord(ToolPath("marvok-convert")) + " convert -q -b 8 -c 1 " + ShellWord(In) + " -";
  }

  TempDir FDir;
  // Built from FDir, so these must stay declared after it.
  const std::string In = FDir.File("in.wav").string(), Expected = FDir.File("expected.wav").string();
};

// `>` replaces what the file held, `>>` keeps it and adds the WAV file after it.
TEST_F(ConvertToStandardOutput, TheShellsRedirectionIsHonoured) {
  // Far longer than the new WAV file of about 5 KB (5001 frames of one byte and a header), so a
  // tail left behind by `>` would show.
  const Bytes old = Pattern(100000, 9);
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? ">>" : ">");
    const std::string out = FDir.File("out.wav").string();
    WriteFile(out, old);
    const TToolResult r = RunShell(Convert() + (append ? " >>" : " >") + ShellWord(out), FDir.Path());
    ASSERT_EQ(r.Status, 0) << r.Err;
    Bytes expected = append ? old : Bytes();
    const Bytes wav = ReadFile(Expected);
    expected.insert(expected.end(), wav.begin(), wav.end());
    EXPECT_EQ(ReadFile(out), expected);
  }
  // A device keeps nothing to compare, so only the exit status counts.
  const TToolResult r = RunShell(Convert() + " >/dev/null", FDir.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
}

TEST_F(ConvertToStandardOutput, ASocketTakesTheFile) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::string program = ToolPath("marvok-convert");
  std::vector<std::string> args = {program, "convert", "-q", "-b", "8", "-c", "1", In, "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  // The parent's copy of ends[1] has to be closed by now: while it is open, the read loop never
  // sees the end of the stream.
  Bytes received;
  std::uint8_t buffer[65536];
  // Reading comes before waitpid, since a child blocked on a full socket buffer would never exit.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(received, ReadFile(Expected));
}

}  // namespace
}  // namespace marvok::test
