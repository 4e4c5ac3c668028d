// The normalising tool on real files: levels per width, what stays byte for byte, what is
// refused, what is never rewritten, failures that must leave the original alone, and the
// command line with its exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

#include "ground/EAuException.h"
#include "ground/LittleEndian.h"
#include "platform/base/TStopSignals.h"
#include "tools/normalize/Normalize.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tools/normalize/TReplacementFile.h"
#include "tests/tools/ToolRun.h"

namespace marvok {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

// --- fixtures -------------------------------------------------------------------------

// A file of the given kind around `data`, with optional chunks before and after the data.
struct TFormat {
  std::uint16_t Tag = 1;   // 1 PCM, 3 float, 0x11 IMA ADPCM, 0x55 MPEG Layer III, 0xFFFE extensible PCM, 0xFFFD extensible float
  std::uint16_t Channels = 1;
  std::uint32_t Rate = 8000;
  std::uint16_t Bits = 16;
};

TBytes WavFile(const TFormat& f, const TBytes& data) {
  test::WavBuilder wav;
  switch (f.Tag) {
    case 0xFFFE: wav.FmtExtensible(f.Channels, f.Rate, f.Bits, test::WavBuilder::SubFormatPcm()); break;
    case 0xFFFD: wav.FmtExtensible(f.Channels, f.Rate, f.Bits, test::WavBuilder::SubFormatFloat()); break;
    case 0x11: wav.FmtImaAdpcm(f.Channels, f.Rate, 256, 505).Fact(16); break;
    case 0x55: wav.Fmt(f.Tag, f.Channels, f.Rate, f.Bits, 1).Fact(16); break;
    default: wav.Fmt(f.Tag, f.Channels, f.Rate, f.Bits); break;
  }
  return wav.Data(data).Build();
}

TBytes Samples(int bits, const std::vector<std::int64_t>& values) {
  const std::size_t width = std::size_t(bits / 8);
  TBytes bytes(values.size() * width);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint8_t* p = bytes.data() + i * width;
    if (bits == 8) p[0] = std::uint8_t(values[i] + 128);
    if (bits == 16) le::PutI16(p, std::int16_t(values[i]));
    if (bits == 24) le::PutI24(p, std::int32_t(values[i]));
    if (bits == 32) le::PutI32(p, std::int32_t(values[i]));
  }
  return bytes;
}

std::vector<std::int64_t> Values(int bits, const TBytes& bytes, std::size_t offset, std::size_t count) {
  const std::size_t width = std::size_t(bits / 8);
  std::vector<std::int64_t> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + offset + i * width;
    if (bits == 8) values[i] = std::int64_t(p[0]) - 128;
    if (bits == 16) values[i] = le::I16(p);
    if (bits == 24) values[i] = le::I24(p);
    if (bits == 32) values[i] = le::I32(p);
  }
  return values;
}

// Where the data payload of a file made by WavFile starts.
std::size_t DataOffsetOf(const TBytes& file) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint32_t size = le::U32(file.data() + at + 4);
    if (std::string(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 4)) == "data") return at + 8;
    at += 8 + size + size % 2;
  }
  return 0;
}

class NormalizeTest : public ::testing::Test {
protected:
  void TearDown() override { TStopSignals::SetRequested(false); }

  std::string Put(const std::string& name, const TBytes& bytes) {
    test::WriteFile(FDir / name, bytes);
    return (FDir / name).string();
  }
  static TBytes Get(const std::string& path) { return test::ReadFile(path); }
  static ino_t Inode(const std::string& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_ino;
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FDir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct TRun {
    int Status = -1;
    std::string Out, Err;
  };
  // Runs the built program through the shell; `prefix` may set limits first, `wrapper`
  // runs it under another program.
  TRun Run(const std::string& arguments, const std::string& prefix = "", const std::string& wrapper = "") {
    const fs::path out = FDir.parent_path() / (FDir.filename().string() + ".out");
    const fs::path err = FDir.parent_path() / (FDir.filename().string() + ".err");
    // The program's path in double quotes, inside the outer shell's single ones.
    const std::string command = prefix + "exec " + wrapper + "\"" MARVOK_BIN_DIR "/normalize\" " + arguments + " >" +
                                out.string() + " 2>" + err.string();
    const int raw = std::system(("sh -c '" + command + "'").c_str());
    TRun run;
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    const TBytes o = Get(out.string()), e = Get(err.string());
    run.Out.assign(o.begin(), o.end());
    run.Err.assign(e.begin(), e.end());
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  test::TempDir FFolder;
  const fs::path& FDir = FFolder.Path();
};

TNormalizeOptions Peak(double percent = 100) {
  TNormalizeOptions options;
  options.PeakPercent = percent;
  return options;
}

// --- levels ---------------------------------------------------------------------------

TEST_F(NormalizeTest, PeakReachesFullScaleForEveryWidthAndLayout) {
  struct TCase { int Bits; std::uint16_t Channels; bool Negative; std::uint16_t Tag; };
  const TCase cases[] = {
      {8, 1, false, 1},  {8, 2, true, 1},   {8, 1, true, 1},    {8, 2, false, 1},
      {16, 1, false, 1}, {16, 2, true, 1},  {16, 1, true, 1},   {16, 2, false, 1},
      {24, 1, false, 1}, {24, 2, true, 1},  {24, 2, false, 0xFFFE},
      {32, 1, true, 1},  {32, 2, false, 1}, {32, 2, true, 0xFFFE},
      {16, 6, true, 0xFFFE},   // any channel count
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Channels << " channels, "
                                    << (c.Negative ? "negative" : "positive") << " peak, tag " << c.Tag);
    const std::int64_t high = (std::int64_t(1) << (c.Bits - 1)) - 1;
    const std::int64_t low = -(std::int64_t(1) << (c.Bits - 1));
    // The peak sits in the last channel; the other side stays below it.
    const std::int64_t peak = c.Negative ? low / 5 - 3 : high / 5 + 3;
    std::vector<std::int64_t> in;
    for (int frame = 0; frame < 7; ++frame)
      for (int ch = 0; ch < c.Channels; ++ch) in.push_back((frame * 37 + ch * 11) % 23 - 11);
    in[in.size() - 1 - std::size_t(c.Channels)] = peak;
    in[2] = -peak / 2;
    const TBytes original = WavFile({c.Tag, c.Channels, 8000, std::uint16_t(c.Bits)}, Samples(c.Bits, in));
    const std::string path = Put("peak.wav", original);

    const TNormalizeReport report = NormalizeFile(path, Peak());

    const double gain = c.Negative ? double(low) / double(peak) : double(high) / double(peak);
    EXPECT_EQ(report.Outcome, TNormalizeOutcome::noRewritten);
    EXPECT_DOUBLE_EQ(report.Gain, gain);
    EXPECT_DOUBLE_EQ(report.PeakFraction, double(peak) / double(c.Negative ? low : high));
    const TBytes result = Get(path);
    ASSERT_EQ(result.size(), original.size());
    const std::size_t data = DataOffsetOf(original);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + std::ptrdiff_t(data), result.begin()));
    const auto out = Values(c.Bits, result, data, in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
      EXPECT_EQ(out[i], std::int64_t(std::nearbyint(double(in[i]) * gain))) << "sample " << i;
    EXPECT_EQ(out[in.size() - 1 - std::size_t(c.Channels)], c.Negative ? low : high);
  }
}

TEST_F(NormalizeTest, PercentCeilingScalesBelowFullScale) {
  // Half of 32767 is 16383.5, which rounds to the even 16384.
  const std::string path = Put("half.wav", WavFile({1, 1, 8000, 16}, Samples(16, {1024, -512, 0})));
  NormalizeFile(path, Peak(50));
  EXPECT_EQ(Values(16, Get(path), 44, 3), (std::vector<std::int64_t>{16384, -8192, 0}));
}

TEST_F(NormalizeTest, FilesThatNeedNoChangeAreNotRewritten) {
  struct TCase { const char* What; int Bits; std::vector<std::int64_t> In; double Percent; TNormalizeOutcome Outcome; };
  const TCase cases[] = {
      {"silent 16-bit", 16, {0, 0, 0, 0}, 100, TNormalizeOutcome::noSilent},
      {"silent 8-bit", 8, {0, 0, 0}, 100, TNormalizeOutcome::noSilent},
      {"positive full scale", 16, {32767, -5, 100}, 100, TNormalizeOutcome::noAtTarget},
      {"negative full scale", 24, {-8388608, 5, 100}, 100, TNormalizeOutcome::noAtTarget},
      {"50% target rounds back to the peak", 16, {16384, -5}, 50, TNormalizeOutcome::noAtTarget},
      {"already at 50%", 8, {-64, 10}, 50, TNormalizeOutcome::noAtTarget},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TBytes original = WavFile({1, 1, 8000, std::uint16_t(c.Bits)}, Samples(c.Bits, c.In));
    const std::string path = Put("still.wav", original);
    const ino_t inode = Inode(path);
    const TNormalizeReport report = NormalizeFile(path, Peak(c.Percent));
    EXPECT_EQ(report.Outcome, c.Outcome);
    EXPECT_EQ(Get(path), original);
    EXPECT_EQ(Inode(path), inode);   // not even replaced by an identical copy
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"still.wav"});
  }
}

TEST_F(NormalizeTest, OnlyTheSamplesChangeAroundListChunksPadBytesAndAPartialFrame) {
  const std::vector<std::int64_t> frames{100, -300, 400, -50};
  TBytes data = Samples(16, frames);   // two stereo frames
  data.push_back(0x7F);                // and an odd byte of a third, then a pad byte
  const TBytes original = test::WavBuilder()
                              .FmtPcm(2, 8000, 16)
                              .Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0})
                              .Data(data)
                              .List("written after the data")
                              .Raw({'j', 'u', 'n', 'k'})
                              .Build();
  const std::string path = Put("list.wav", original);

  NormalizeFile(path, Peak());

  const TBytes result = Get(path);
  ASSERT_EQ(result.size(), original.size());
  const std::size_t start = DataOffsetOf(original);
  const std::size_t end = start + 8;   // the whole frames
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + std::ptrdiff_t(start), result.begin()));
  EXPECT_TRUE(std::equal(original.begin() + std::ptrdiff_t(end), original.end(), result.begin() + std::ptrdiff_t(end)));
  const double gain = 32767.0 / 400;
  const auto out = Values(16, result, start, 4);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], std::int64_t(std::nearbyint(double(frames[i]) * gain)));
  EXPECT_EQ(out[2], 32767);
}

// A file long enough to be levelled in parts on several threads at once: every sample as the
// plain product gives it, the highest peak taken from the last part; and a read that fails in
// the last part only (a bad sector there) fails the run, leaving the original and no temporary
// file.
TEST_F(NormalizeTest, ALongFileLevelledInPartsGivesEverySampleAndFailsWhole) {
  constexpr std::size_t kFrames = std::size_t(9) << 20;   // 36 MiB of 16-bit stereo
  TBytes data(kFrames * 4);
  for (std::size_t i = 0; i < kFrames * 2; ++i)
    le::PutI16(data.data() + 2 * i, std::int16_t(int(i * 2654435761u % 2001) - 1000));
  le::PutI16(data.data() + data.size() - 4, -4000);   // the peak, in the last frame
  const TBytes original = test::WavBuilder().FmtPcm(2, 44100, 16).Data(data).Build();
  const std::string path = Put("long.wav", original);

  const test::TempDir scratch;
  const test::TToolResult failed =   // 30 MiB: in the last part
      test::RunShell(test::FailingReadEnv("/long.wav", 30 << 20) + test::ShellWord(test::ToolPath("normalize")) + " " + test::ShellWord(path),
               scratch.Path());
  EXPECT_EQ(failed.Status, 1) << failed.Err;
  EXPECT_NE(failed.Err.find("Input/output error"), std::string::npos) << failed.Err;
  EXPECT_TRUE(Get(path) == original);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"long.wav"});

  NormalizeFile(path, Peak());
  const TBytes result = Get(path);
  ASSERT_EQ(result.size(), original.size());
  const std::size_t start = DataOffsetOf(original);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + std::ptrdiff_t(start), result.begin()));
  const double gain = -32768.0 / -4000;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kFrames * 2; ++i) {
    const double want = std::clamp(std::nearbyint(le::I16(original.data() + start + 2 * i) * gain), -32768.0, 32767.0);
    wrong += le::I16(result.data() + start + 2 * i) != std::int16_t(want);
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(NormalizeTest, AnalysisOnlyReportsTheGainAndChangesNothing) {
  const TBytes original = WavFile({1, 1, 8000, 16}, Samples(16, {8192, -100}));
  const std::string path = Put("look.wav", original);
  const ino_t inode = Inode(path);
  TNormalizeOptions options = Peak();
  options.AnalyseOnly = true;
  const TNormalizeReport report = NormalizeFile(path, options);
  EXPECT_EQ(report.Outcome, TNormalizeOutcome::noAnalysed);
  EXPECT_NEAR(20 * std::log10(report.Gain), 12.04, 0.01);
  EXPECT_EQ(Get(path), original);
  EXPECT_EQ(Inode(path), inode);
}

TEST_F(NormalizeTest, LoudnessTargetIsCappedByThePeakCeiling) {
  // A quiet 1 kHz tone (about -34 LUFS) with one click at half scale: -16 LUFS would need
  // some 18 dB, the click allows 6; reaching -40 LUFS means turning it down.
  std::vector<std::int64_t> tone;
  for (int i = 0; i < 48000; ++i) tone.push_back(std::lround(1000 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
  tone[100] = 16384;
  const TBytes original = WavFile({1, 1, 48000, 16}, Samples(16, tone));
  TNormalizeOptions loud = Peak();
  loud.TargetLoudness = -16;
  loud.AnalyseOnly = true;
  const TNormalizeReport capped = NormalizeFile(Put("loud.wav", original), loud);
  ASSERT_TRUE(capped.Loudness.has_value());
  EXPECT_LT(*capped.Loudness, -16 - 20 * std::log10(2.0));   // the target is out of reach
  EXPECT_DOUBLE_EQ(capped.Gain, 32767.0 / 16384);

  TNormalizeOptions quiet = Peak();
  quiet.TargetLoudness = -40;
  const std::string path = Put("quiet.wav", original);
  const TNormalizeReport lowered = NormalizeFile(path, quiet);
  EXPECT_EQ(lowered.Outcome, TNormalizeOutcome::noRewritten);
  EXPECT_NEAR(20 * std::log10(lowered.Gain), -40 - *lowered.Loudness, 1e-9);
  quiet.AnalyseOnly = true;
  EXPECT_NEAR(*NormalizeFile(path, quiet).Loudness, -40, 0.05);
}

// --- refusals and failures --------------------------------------------------------------

TEST_F(NormalizeTest, OtherKindsAreRefusedByNameAndLeftAsTheyWere) {
  struct TCase { TFormat Format; const char* Kind; };
  const TCase cases[] = {
      {{3, 1, 8000, 32}, "IEEE float"},
      {{0xFFFD, 2, 8000, 32}, "IEEE float"},
      {{0x11, 1, 8000, 4}, "IMA ADPCM"},
      {{0x55, 1, 8000, 0}, "MPEG Layer III"},
      {{1, 1, 8000, 12}, "not a supported WAV file"},   // the reader takes 8, 16, 24 and 32 bits
      {{0x7777, 1, 8000, 16}, "not a supported WAV file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    const TBytes original = WavFile(c.Format, TBytes{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F});
    const std::string path = Put("other.wav", original);
    try {
      NormalizeFile(path, Peak());
      ADD_FAILURE() << "accepted";
    } catch (const EAuException& error) {
      EXPECT_NE(std::string(error.what()).find(c.Kind), std::string::npos) << error.what();
    }
    EXPECT_EQ(Get(path), original);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"other.wav"});
  }
  // Big-endian samples would be measured and written as little-endian ones: noise.
  const test::Bytes rifx = test::WavBuilder().BigEndian().FmtPcm(1, 8000, 16).Data({0x10, 0x00, 0xF0, 0x00}).Build();
  const std::string path = Put("rifx.wav", rifx);
  TNormalizeOptions analyse = Peak();
  analyse.AnalyseOnly = true;
  try {
    NormalizeFile(path, analyse);
    ADD_FAILURE() << "measured";
  } catch (const EAuException& error) {
    EXPECT_NE(std::string(error.what()).find("big-endian"), std::string::npos) << error.what();
  }
  EXPECT_THROW(NormalizeFile(path, Peak()), EAuException);
  EXPECT_EQ(Get(path), rifx);
}

TEST_F(NormalizeTest, AReadOnlyFolderLeavesTheOriginalAndNoTemporaryFile) {
  const TBytes original = WavFile({1, 1, 8000, 16}, Samples(16, {100, -100}));
  const std::string path = Put("locked.wav", original);
  fs::permissions(path, fs::perms(0644));
  fs::permissions(FDir, fs::perms(0555));
  // Root writes into a read-only folder all the same: run the program as nobody instead.
  std::string wrapper;
  if (::access(FDir.c_str(), W_OK) == 0) {
    if (::geteuid() != 0 || !test::HaveProgram("setpriv"))
      GTEST_SKIP() << "the folder stays writable for this user and setpriv is missing";
    wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const TRun run = Run(path, "", wrapper);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("cannot create a temporary file"), std::string::npos) << run.Err;
  EXPECT_EQ(Get(path), original);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"locked.wav"});
}

TEST_F(NormalizeTest, AFailingWriteLeavesTheOriginalAndNoTemporaryFile) {
  // A file-size limit of 8 KiB fails the temporary file part way, for any user; the
  // program must not die of SIGXFSZ with its temporary file still there.
  std::vector<std::int64_t> ramp;
  for (int i = 0; i < 20000; ++i) ramp.push_back(i % 1000 - 500);
  const TBytes original = WavFile({1, 1, 8000, 16}, Samples(16, ramp));
  const std::string path = Put("big.wav", original);
  const TRun run = Run(path, "ulimit -f 16; ");
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("cannot write"), std::string::npos) << run.Err;
  EXPECT_EQ(Get(path), original);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"big.wav"});
}

TEST_F(NormalizeTest, AnInterruptionBeforeTheRenameLeavesNoTrace) {
  const TBytes original = WavFile({1, 1, 8000, 16}, Samples(16, {100, -100}));
  const std::string path = Put("stop.wav", original);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  for (const auto kind : {TTemporaryFile::TKind::Automatic, TTemporaryFile::TKind::Named}) {
    // Written in full, then interrupted while flushing: the rename must not happen.
    {
      TReplacementFile replacement(path, status, kind);
      replacement.WriteAt(0, TBytes(10, 1));
      if (kind == TTemporaryFile::TKind::Named) {
        EXPECT_EQ(FolderEntries().size(), 2u);
      }
      TStopSignals::SetRequested(true);
      EXPECT_THROW(replacement.Commit(), EAuException);
    }
    EXPECT_EQ(Get(path), original);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"stop.wav"});
    TStopSignals::SetRequested(false);
  }
  TStopSignals::SetRequested(true);
  // Interrupted before it starts: the file is not touched at all.
  EXPECT_THROW(NormalizeFile(path, Peak()), EAuException);
  EXPECT_EQ(Get(path), original);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"stop.wav"});
}

TEST_F(NormalizeTest, SigtermDuringTheRunLeavesEitherFileWholeAndNoTemporaryFile) {
  // 4 MiB, so that the rewrite lasts long enough for the signal to land in it. Should the
  // program finish first, the file must be whole and levelled instead.
  std::vector<std::int64_t> ramp(std::size_t(2) << 20);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::int64_t(i % 2000) - 1000;
  const TBytes original = WavFile({1, 2, 44100, 16}, Samples(16, ramp));
  const std::string path = Put("long.wav", original);

  const TBytes next = WavFile({1, 1, 8000, 16}, Samples(16, {100, -100}));
  const std::string nextPath = Put("next.wav", next);
  const test::TempDir logs;
  const std::string errors = logs.File("err").string();

  const std::string program = MARVOK_BIN_DIR "/normalize";
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                          const_cast<char*>(nextPath.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int raw = 0;
  bool signalled = false;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (!signalled && (FolderEntries().size() > 2 || test::HoldsUnnamedFile(pid, FDir))) {   // the temporary file exists
      ::kill(pid, SIGTERM);
      signalled = true;
    }
    ::usleep(50);
  }
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"long.wav", "next.wav"}));
  const TBytes result = Get(path);
  // Stopped, the program says so of each file left, and ends as by the signal, so that a
  // shell sees 143 (130 for Ctrl-C).
  if (WIFSIGNALED(raw)) {
    EXPECT_EQ(WTERMSIG(raw), SIGTERM);
    EXPECT_EQ(result, original);
    EXPECT_EQ(Get(nextPath), next);
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "normalize: " + path + ": interrupted; file left as it was\nnormalize: " + nextPath +
                        ": interrupted; file left as it was\n")
        << said;
  } else {
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(Values(16, result, 44, 1)[0], -32768);   // the first sample is the peak, -1000
  }
}

TEST_F(NormalizeTest, TheRewrittenFileKeepsItsMode) {
  const std::string path = Put("kept.wav", WavFile({1, 1, 8000, 16}, Samples(16, {100, -100})));
  ::chmod(path.c_str(), 0640);
  NormalizeFile(path, Peak());
  EXPECT_EQ(Values(16, Get(path), 44, 1)[0], 32767);
  struct stat status {};
  ::stat(path.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"kept.wav"});
}

// The file is replaced by its name: in a folder others may write, a link put in the place of
// the file meant would have us rewrite the file it names, so a link is never followed.
TEST_F(NormalizeTest, ASymbolicLinkIsRefusedAndWhatItNamesIsLeftAsItWas) {
  const TBytes original = WavFile({1, 1, 8000, 16}, Samples(16, {100, -100}));
  const std::string path = Put("private.wav", original);
  ::chmod(path.c_str(), 0600);
  fs::create_symlink("private.wav", FDir / "link.wav");
  try {
    NormalizeFile((FDir / "link.wav").string(), Peak());
    ADD_FAILURE() << "a link was followed";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "a symbolic link, not the file itself; left as it was");
  }
  EXPECT_EQ(Get(path), original);
  EXPECT_TRUE(fs::is_symlink(FDir / "link.wav"));
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"link.wav", "private.wav"}));
}

TEST_F(NormalizeTest, NamesAsLongAsTheFolderAllowsAreLevelled) {
  // 255 bytes, the most a name may have: the temporary name beside it must still fit.
  std::string accented;
  for (int i = 0; i < 124; ++i) accented += "\xC3\xA9";   // é
  for (const std::string& name : {std::string(251, 'a') + ".wav", "xy" + accented + "z.wav"}) {
    SCOPED_TRACE(name.size());
    ASSERT_EQ(name.size(), 255u);
    const std::string path = Put(name, WavFile({1, 1, 8000, 16}, Samples(16, {100, -100})));
    NormalizeFile(path, Peak());
    EXPECT_EQ(Values(16, Get(path), 44, 1)[0], 32767);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{name});
    fs::remove(path);
  }
}

// --- the program --------------------------------------------------------------------------

TEST_F(NormalizeTest, ProgramPrintsOneLinePerFileAndKeepsGoingAfterAFailure) {
  const std::string a = Put("a.wav", WavFile({1, 1, 8000, 16}, Samples(16, {16384, -3})));
  const std::string quiet = Put("quiet.wav", WavFile({1, 1, 8000, 8}, Samples(8, {0, 0})));
  const std::string b = Put("b.wav", WavFile({1, 1, 8000, 16}, Samples(16, {-8192, 3})));

  const TRun run = Run("-m 100% " + a + " " + (FDir / "missing.wav").string() + " " + quiet + " " + b);
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, a + ": peak -6.02 dBFS (50.00%), gain +6.02 dB\n" +
                     quiet + ": peak -inf dBFS (0.00%), silent, left as it is\n" +
                     b + ": peak -12.04 dBFS (25.00%), gain +12.04 dB\n");
  EXPECT_EQ(run.Err, "normalize: " + (FDir / "missing.wav").string() + ": cannot open: No such file or directory\n");
  EXPECT_EQ(Values(16, Get(b), 44, 1)[0], -32768);

  const TRun again = Run("-q -m100 " + a);
  EXPECT_EQ(again.Status, 0);
  EXPECT_EQ(again.Out, "");
  // Two samples are too short to gate: no loudness, so the peak ceiling alone decides.
  const TRun loudness = Run("-n -l -20 " + a);
  EXPECT_EQ(loudness.Out, a + ": peak 0.00 dBFS (100.00%), loudness -inf LUFS, gain +0.00 dB changes no sample, left as it is\n");
}

TEST_F(NormalizeTest, TheWorkflowsCommandLineLevelsABareNameInTheWorkingFolder) {
  const std::string path = Put("temp.wav", WavFile({1, 1, 44100, 16}, Samples(16, {-4096, 2048})));
  const TRun run = Run("-m 100% temp.wav", "cd " + FDir.string() + "; ");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "temp.wav: peak -18.06 dBFS (12.50%), gain +18.06 dB\n");
  EXPECT_EQ(Values(16, Get(path), 44, 2), (std::vector<std::int64_t>{-32768, 16384}));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"temp.wav"});
}

TEST_F(NormalizeTest, ProgramExitCodes) {
  const std::string good = Put("good.wav", WavFile({1, 1, 8000, 16}, Samples(16, {1000})));
  const std::string bad = Put("float.wav", WavFile({3, 1, 8000, 32}, TBytes(8)));
  const std::string fifo = (FDir / "fifo.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct TCase { std::string Arguments; int Status; const char* Says; };
  const TCase cases[] = {
      {"-n " + good, 0, ""},
      {good + " -l -16", 0, ""},
      {"-- " + good, 0, ""},
      {bad, 1, "IEEE float"},
      {"-n " + bad + " " + good, 1, "IEEE float"},
      {fifo, 1, "not a regular file"},   // and no wait for a writer
      {FDir.string(), 1, "not a regular file"},
      {"", 2, "no file given"},
      {"-x " + good, 2, "invalid option"},
      {"-m 0 " + good, 2, "-m takes"},
      {"-m 101% " + good, 2, "-m takes"},
      {"-m abc " + good, 2, "-m takes"},
      {"-l 3 " + good, 2, "-l takes"},
      {"-m", 2, "requires an argument"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TRun run = Run(c.Arguments);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    if (c.Status == 2) {
      EXPECT_NE(run.Err.find("Try 'normalize --help' for more information."), std::string::npos);
    }
  }
  const TRun help = Run("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("Usage: normalize [-m PERCENT] [-l LUFS] [-n] [-q] FILE...", 0), 0u);
}

}  // namespace
}  // namespace marvok
