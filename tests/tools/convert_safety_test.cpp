// marvok-convert never destroys what it replaces: failures of every kind onto an existing
// OUTPUT, signals, pipes that end, FIFOs nobody reads, and '-' for standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "ground/LittleEndian.h"
#include "platform/base/TTemporaryFile.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives `frames` interleaved frames of 16-bit PCM. Channel c is shifted in phase by c radians, so
// the channels differ and a swapped or dropped channel changes the bytes. The peak of 9000 stays
// well inside the 16-bit range.
Bytes Tone16(int channels, int frames) {
  std::vector<std::int16_t> s;
  s.reserve(std::size_t(channels * frames));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s.push_back(std::int16_t(std::lround(9000.0 * std::sin(0.01 * i + c))));
  return Pcm16(s);
}

// Wraps a path for the shell. Blanks and `$` lose their meaning inside single quotes, but nothing
// is escaped, so `s` must not hold a single quote itself.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Each test gets a fresh pair of folders. FDir holds the inputs and OUTPUT and is listed name by
// name, so anything a test captures, such as standard error or a status file, goes into FScratch,
// where it cannot be taken for a leftover of the run.
class ConvertSafety : public ::testing::Test {
protected:
  void SetUp() override {
    WavBuilder().FmtPcm(2, 44100, 16).Data(Tone16(2, 60 * 44100)).WriteTo(FDir.File("big.wav"));   // a minute, 10 MB
    // The old OUTPUT is 8-bit mono at 8000 Hz, unlike big.wav in every header field that matters,
    // so even a run that replaced only the header would show in the comparison.
    FOld = WavBuilder().FmtPcm(1, 8000, 8).Data(Pattern(3000)).Build();
    PutOld();
  }
  // Puts the known bytes and mode back. Mode 0640 is not what a new file gets under the usual
  // umask of 022 (0644), so a file created afresh in place of OUTPUT is noticed by its mode alone.
  void PutOld() {
    WriteFile(Out(), FOld);
    ::chmod(Out().c_str(), 0640);
  }
  std::string In(const std::string& name = "big.wav") const { return FDir.File(name).string(); }
  std::string Out() const { return FDir.File("out.wav").string(); }
  std::string Program() const { return ToolPath("marvok-convert"); }
  // OUTPUT as it was before the run: its bytes and mode, and nothing else new in the folder.
  void ExpectOldOutputAlone(const std::vector<std::string>& others) {
    EXPECT_EQ(ReadFile(Out()), FOld);
    struct stat status {};
    ASSERT_EQ(::stat(Out().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // `others` names what the test itself put in the folder besides out.wav. The whole listing is
    // compared, hidden names included, so a temporary file left behind fails the check whatever it
    // is called.
    std::vector<std::string> expected = others;
    expected.push_back("out.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(FDir.Path()), expected);
  }

  TempDir FDir, FScratch;
  Bytes FOld;
};

TEST_F(ConvertSafety, FailuresOntoAnExistingOutputLeaveItAsItWas) {
  WavBuilder().FmtPcm(1, 3, 16).Data(Pattern(200)).WriteTo(FDir.File("rate3.wav"));
  WavBuilder().FmtPcm(12, 8000, 16).Data(Pattern(12 * 2 * 50)).WriteTo(FDir.File("wide.wav"));
  WavBuilder().FmtPcm(1, 0, 16).Data(Pattern(200)).WriteTo(FDir.File("rate0.wav"));
  struct TCase {
    const char* Name;
    std::string Command;
    std::string Says;
  };
  const std::string p = ShellWord(Program());
  const std::string preload = FailingReadEnv("/big.wav", 3000000);
  const TCase cases[] = {
      {"refused when the read begins (rate)", p + " convert " + Quoted(In("rate3.wav")) + " " + Quoted(Out()),
       "Unsupported sample rate: 3 Hz"},
      {"refused when the read begins (channels)", p + " convert -r 8000 " + Quoted(In("wide.wav")) + " " + Quoted(Out()),
       "Unsupported channel count: 12"},
      {"a header field of 0", p + " convert " + Quoted(In("rate0.wav")) + " " + Quoted(Out()), "sample rate 0 Hz"},
      {"read error part-way", preload + p + " convert " + Quoted(In()) + " " + Quoted(Out()), "Input/output error"},
      {"file-size limit", "ulimit -f 2000; exec " + p + " convert " + Quoted(In()) + " " + Quoted(Out()), "File too large"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TToolResult r = RunShell(c.Command, FScratch.Path());
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Err.rfind("marvok-convert: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("Division by zero"), std::string::npos) << r.Err;
    ExpectOldOutputAlone({"big.wav", "rate0.wav", "rate3.wav", "wide.wav"});
  }
  // The same run without the faults replaces OUTPUT and keeps its mode.
  ASSERT_EQ(RunTool("marvok-convert", {"convert", "-b8", In(), Out()}, FScratch.Path()).Status, 0);
  EXPECT_EQ(ReadFile(Out()).size(), 44u + 60u * 44100u * 2u);
  struct stat status {};
  ASSERT_EQ(::stat(Out().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// --append writes in place: a run that fails part-way keeps the old data whole and leaves a
// header that describes what reached the file.
TEST_F(ConvertSafety, AnAppendThatFailsKeepsTheOldDataAndAHeaderForWhatArrived) {
  const Bytes oldData = Tone16(2, 10000);
  const Bytes old = WavBuilder().FmtPcm(2, 44100, 16).Data(oldData).Build();
  WriteFile(Out(), old);
  const std::string preload = FailingReadEnv("/big.wav", 3000000);
  const TToolResult r = RunShell(preload + ShellWord(Program()) + " convert -a " + Quoted(In()) + " " + Quoted(Out()), FScratch.Path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Input/output error"), std::string::npos) << r.Err;
  const Bytes after = ReadFile(Out());
  ASSERT_GT(after.size(), old.size());
  EXPECT_TRUE(std::equal(oldData.begin(), oldData.end(), after.begin() + 44));
  EXPECT_EQ(le::U32(&after[4]) + 8, after.size());
  EXPECT_EQ(le::U32(&after[40]) + 44, after.size());
  EXPECT_EQ((after.size() - 44) % 4, 0u);   // whole frames only
}

// An input that ends before the length its header announced (cut by another program while
// it is read): the run succeeds with what was there, and says so once.
TEST_F(ConvertSafety, AnInputThatEndsEarlyIsToldOnce) {
  const std::string cut = FailingReadEnv("/big.wav", 3000000, true);
  const TToolResult r = RunShell(cut + ShellWord(Program()) + " convert " + Quoted(In()) + " " + Quoted(Out()), FScratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::int64_t frames = (3000000 - 44) / 4;
  EXPECT_EQ(r.Err, "marvok-convert: " + In() + ": ended after " + std::to_string(frames) + " of " +
                       std::to_string(60 * 44100) + " frames; OUTPUT holds what was there\n");
  const Bytes f = ReadFile(Out());
  EXPECT_EQ(f.size(), 44u + std::size_t(frames) * 4);
  EXPECT_EQ(le::U32(&f[40]) + 44, f.size());
}

// Starts marvok-convert on the big input, waits until it writes its temporary file, sends
// `signal`; returns the raw wait status, or nothing when the run ended before the signal.
std::optional<int> SignalMidRun(const std::string& program, const std::string& in, const std::string& out, int signal) {
  // Asking for 48000 Hz makes the run resample the full minute instead of copying it, which widens
  // the time in which a signal can land.
  std::vector<std::string> args = {program, "convert", "-q", "-r", "48000", in, out};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must neither change nor go away before the
  // spawn. The closing null pointer ends the list for the new process.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int raw = 0;
  bool sent = false;
  // waitpid gives 0 as long as the child runs. The loop polls without sleeping so as not to miss
  // the time in which the temporary file is open, and goes on after the signal until the child is
  // reaped, which leaves its status in `raw`.
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    // The signal is sent once, and only when the child holds its temporary file, so it hits a run
    // that has work to lose and not one that is still starting.
    if (!sent && HoldsUnnamedFile(pid, std::filesystem::path(out).parent_path())) {
      ::kill(pid, signal);
      sent = true;
    }
  }
  // An exit status of 0 means the run was finished before the signal took effect. Such a run
  // proves nothing, so it counts as no result and the caller tries again.
  if (!sent || (WIFEXITED(raw) && WEXITSTATUS(raw) == 0)) return std::nullopt;
  return raw;
}

TEST_F(ConvertSafety, SigintAndSigkillMidRunLeaveTheOldOutputAndNoTemporaryFile) {
  for (const int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    std::optional<int> raw;
    for (int attempt = 0; attempt < 10 && !raw; ++attempt) {
      PutOld();
      raw = SignalMidRun(Program(), In(), Out(), signal);
    }
    ASSERT_TRUE(raw) << "the run always ended before the signal landed";
    // Stopped, the program ends as by the signal, so that a shell sees 130.
    EXPECT_TRUE(WIFSIGNALED(*raw) && WTERMSIG(*raw) == signal) << *raw;
    ExpectOldOutputAlone({"big.wav"});
  }
}

TEST_F(ConvertSafety, AReaderThatLeavesThePipeEndsTheRunWithAnError) {
  for (const std::string output : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(output);
    const std::string status = FScratch.File("status").string();
    // A reader that stops after 100 bytes; a hanging writer is cut off by timeout (status 124).
    const TToolResult r = RunShell("{ timeout -s KILL 20 " + ShellWord(Program()) + " convert " + Quoted(In()) + " " + output +
                                       "; echo $? >" + Quoted(status) + "; } | head -c 100 >/dev/null",
                                   FScratch.Path());
    EXPECT_EQ(SlurpText(status), "1\n") << r.Err;
    EXPECT_NE(r.Err.find("marvok-convert: " + output + ": Broken pipe\n"), std::string::npos) << r.Err;
  }
}

TEST_F(ConvertSafety, SigtermEndsARunBlockedOnAFifoNobodyReads) {
  const std::string fifo = FDir.File("fifo.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string program = Program(), in = In();
  std::vector<std::string> args = {program, "convert", in, fifo};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string err = FScratch.File("err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(300ms);
  ::kill(pid, SIGTERM);
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      FAIL() << "still running 10 s after SIGTERM";
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << raw;
  EXPECT_NE(SlurpText(err).find("interrupted"), std::string::npos) << SlurpText(err);
}

TEST_F(ConvertSafety, StandardInputAndOutputThroughPipesWithSox) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is needed";
  const std::string p = ShellWord(Program()), file = FDir.File("file.wav").string(), piped = FDir.File("piped.wav").string();
  const std::string in = FDir.File("in.wav").string(), raw = FDir.File("sox.raw").string();
  ASSERT_EQ(RunShell("sox -n -r 22050 -c 2 -b 16 " + Quoted(in) + " synth 1.5 sine 300 sine 500", FScratch.Path()).Status, 0);
  ASSERT_EQ(RunTool("marvok-convert", {"convert", "-b", "8", "-c", "1", "-r", "44100", in, file}, FScratch.Path()).Status, 0);
  // sox writes its WAV to a pipe with an open-ended size; marvok-convert writes a whole one.
  TToolResult r = RunShell("sox " + Quoted(in) + " -t wav - | " + p + " convert -b 8 -c 1 -r 44100 - - >" + Quoted(piped),
                           FScratch.Path());
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadFile(piped), ReadFile(file));
  // sox reads what marvok-convert writes to its standard output.
  r = RunShell(p + " convert -b 8 -c 1 -r 44100 " + Quoted(in) + " - | sox -t wav - -t raw " + Quoted(raw), FScratch.Path());
  ASSERT_EQ(r.Status, 0) << r.Err;
  const Bytes ours = ReadFile(file);
  EXPECT_EQ(ReadFile(raw), Bytes(ours.begin() + 44, ours.end()));
  // IMA ADPCM completes its header at the end, which a pipe cannot take: refused up front.
  r = RunShell(p + " convert -f ima-adpcm " + Quoted(in) + " - | cat >/dev/null", FScratch.Path());
  EXPECT_NE(r.Err.find("--format ima-adpcm cannot write to a pipe"), std::string::npos) << r.Err;
}

// The named form of the temporary file, used where O_TMPFILE is missing: a killed owner's
// file is removed by the next one, a live owner's is not, other names are never touched.
TEST(TemporaryFile, NamedFilesOfOwnersThatAreGoneAreRemovedByTheNextRun) {
  TempDir dir;
  const std::string target = dir.File("song.wav").string();
  WriteFile(dir.File(".song.wav.other-abcdef"), Pattern(10));
  const pid_t child = ::fork();
  if (child == 0) {
    TTemporaryFile killed(target, "marvok-convert", std::nullopt, TTemporaryFile::TKind::Named);
    ::raise(SIGKILL);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  ASSERT_EQ(FolderNames(dir.Path()).size(), 2u);   // the killed owner's file is there
  TTemporaryFile live(target, "marvok-convert", std::nullopt, TTemporaryFile::TKind::Named);
  ASSERT_TRUE(live.Named());
  std::vector<std::string> expected = {".song.wav.other-abcdef", fs::path(live.Name()).filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(dir.Path()), expected);
  EXPECT_EQ(TTemporaryFile::RemoveStale(target, "marvok-convert"), 0);   // the live one stays
  EXPECT_TRUE(fs::exists(live.Name()));
  live.Commit();
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{".song.wav.other-abcdef", "song.wav"}));
}

TEST(TemporaryFile, AnUnnamedFileHasNoNameUntilItReplacesTheTarget) {
  TempDir dir;
  const std::string target = dir.File("a.wav").string();
  WriteFile(target, Pattern(5));
  ::chmod(target.c_str(), 0604);
  // `like` hands the target's attributes to the temporary file. Mode 0604 is an unlikely default,
  // so finding it after Commit shows that it was carried over.
  struct stat like {};
  ASSERT_EQ(::stat(target.c_str(), &like), 0);
  {
    // Never committed: leaving the block must throw the three bytes away and leave the target as
    // it was. While the block lasts, the folder listing shows the target alone.
    TTemporaryFile discarded(target, "marvok-convert", like);
    EXPECT_FALSE(discarded.Named());   // O_TMPFILE works on the test's file system
    ASSERT_EQ(::write(discarded.Handle(), "xyz", 3), 3);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"a.wav"});
  }
  EXPECT_EQ(ReadFile(target), Pattern(5));
  TTemporaryFile kept(target, "marvok-convert", like);
  ASSERT_EQ(::write(kept.Handle(), "xyz", 3), 3);
  kept.Commit();
  EXPECT_EQ(ReadFile(target), (Bytes{'x', 'y', 'z'}));
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"a.wav"});
}

}  // namespace
}  // namespace marvok::test
