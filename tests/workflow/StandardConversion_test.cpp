// The standard conversion headless: the real steps, the real normalising tool.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/MediaModule.h"
#include "tests/support/Programs.h"
#include "tests/support/SineFit.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "workflow/StandardConversion.h"
#include "workflow/TStandardRunner.h"
#include "workflow/WorkFiles.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

const fs::path Normalize = fs::path(MARVOK_BIN_DIR) / "normalize";

// A tone well below full scale, so only a working normalisation reaches full scale.
void WriteTone(const fs::path& path, std::uint16_t channels, std::uint32_t rate, double hz = 441,
               double seconds = 0.5) {
  // The first channel peaks at 9000 and any other at 4000. At 8 bits, 9000 of 32767 is only about
  // 35 steps from the middle, far from the 126 that ExpectStandard asks for.
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < std::size_t(rate * seconds); ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(std::int16_t(std::lround(std::sin(2 * M_PI * hz * double(i) / rate) * (c ? 4000 : 9000))));
  WavBuilder().FmtPcm(channels, rate, 16).Data(Pcm16(samples)).WriteTo(path);
}

struct Wav {
  std::uint16_t Channels = 0, Bits = 0;
  std::uint32_t Rate = 0;
  Bytes Data;
};

// The plain 44-byte header the writer makes for the standard form.
std::optional<Wav> ReadStandard(const fs::path& path) {
  // Checks just the length and the "RIFF" mark, then reads fields at fixed offsets without walking
  // the chunks. Numbers are little-endian: the rate bytes 44 AC 00 00 (hex) give 0xAC44, which is
  // 44100.
  const Bytes b = ReadFile(path);
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF")
    return std::nullopt;
  Wav w;
  w.Channels = std::uint16_t(b[22] | b[23] << 8);
  w.Rate = std::uint32_t(b[24] | b[25] << 8 | b[26] << 16 | b[27] << 24);
  w.Bits = std::uint16_t(b[34] | b[35] << 8);
  // Everything after the header counts as samples, so a chunk written behind the data would be
  // taken for sound.
  w.Data.assign(b.begin() + 44, b.end());
  return w;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectStandard(const fs::path& path) {
  const std::optional<Wav> wav = ReadStandard(path);
  ASSERT_TRUE(wav) << path;
  EXPECT_EQ(wav->Channels, 1);
  EXPECT_EQ(wav->Rate, 44100u);
  EXPECT_EQ(wav->Bits, 8);
  // 8-bit WAV samples are unsigned around 128, so loudness is the distance from 128: a sample of
  // 255 gives 127, and one of 0 gives 128.
  int peak = 0;
  for (std::uint8_t s : wav->Data)
    peak = std::max(peak, std::abs(int(s) - 128));
  // One step below the positive limit of 127, which leaves room for rounding.
  EXPECT_GE(peak, 126) << "not normalised";
}

// A set, because directory iteration has no fixed order. Names of subfolders are included, but not
// what they hold.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TStandardJob Job(const fs::path& input, const fs::path& output) {
  TStandardJob job;
  job.Input = input;
  job.Output = output;
  job.NormalizeProgram = Normalize;
  return job;
}

class StandardConversion : public testing::Test {
protected:
  static void SetUpTestSuite() { LoadMediaModule(); }
};

TEST_F(StandardConversion, WavAndMp3ReachTheStandardFormAndLeaveNothingElse) {
  TempDir dir;
  // The inputs cover a space in the name, a leading dash and an upper-case extension.
  WriteTone(dir.File("a b.wav"), 2, 48000);
  WriteTone(dir.File("mono.wav"), 1, 44100);
  ASSERT_EQ(RunProgram({"lame", "--quiet", dir.File("mono.wav").string(), dir.File("-song.MP3").string()}), 0);
  for (const char* input : {"a b.wav", "-song.MP3"}) {
    SCOPED_TRACE(input);
    const fs::path output = dir.File(std::string("out ") + input + ".wav");
    std::vector<int> progress;
    TStandardJob job = Job(dir.File(input), output);
    job.OnProgress = [&](int p) { progress.push_back(p); };
    const TStandardResult result = RunStandardConversion(job);
    ASSERT_TRUE(result.Ok) << result.Error;
    ExpectStandard(output);
    // Calling back() on an empty vector is undefined, so this has to stop the test.
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass: progress may repeat a value but must not fall.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
  }
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a b.wav", "mono.wav", "-song.MP3", "out a b.wav.wav",
                                                     "out -song.MP3.wav"}));
}

TEST_F(StandardConversion, AnInputReplacedByItsOwnResult) {
  TempDir dir;
  WriteTone(dir.File("x.wav"), 2, 22050);
  // Input and output are one path, so the job must have finished with the input before the result
  // takes its place.
  const TStandardResult result = RunStandardConversion(Job(dir.File("x.wav"), dir.File("x.wav")));
  ASSERT_TRUE(result.Ok) << result.Error;
  ExpectStandard(dir.File("x.wav"));
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"x.wav"});
}

// 3 to 8 channels are mixed down: in the first pass for WAV, in the second for what the decoder
// reads (its first pass keeps the channels, and normalises them before the mix).
TEST_F(StandardConversion, SurroundFilesAreMixedDownToTheStandardForm) {
  TempDir dir;
  WriteTone(dir.File("six.wav"), 6, 48000);
  WriteTone(dir.File("three.wav"), 3, 22050);
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 24000; ++i)
    for (int c = 0; c < 8; ++c) samples.push_back(std::int16_t(std::lround(6000 * std::sin(0.05 * i + c))));
  WavBuilder().FmtExtensible(8, 48000, 16, WavBuilder::SubFormatPcm(), 16, 0x63F).Data(Pcm16(samples)).WriteTo(
      dir.File("eight.wav"));
  WriteTone(dir.File("decoded six.mp3"), 6, 44100);   // WAV data, read by the decoder for its name
  for (const char* input : {"six.wav", "three.wav", "eight.wav", "decoded six.mp3"}) {
    SCOPED_TRACE(input);
    const fs::path output = dir.File(std::string("out ") + input + ".wav");
    const TStandardResult result = RunStandardConversion(Job(dir.File(input), output));
    ASSERT_TRUE(result.Ok) << result.Error;
    if (fs::path(input).extension() == ".wav") {
      ExpectStandard(output);
      continue;
    }
    const std::optional<Wav> wav = ReadStandard(output);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->Channels, 1);
    EXPECT_EQ(wav->Rate, 44100u);
    EXPECT_EQ(wav->Bits, 8);
    EXPECT_EQ(wav->Data.size(), 22050u);
    EXPECT_GT(*std::max_element(wav->Data.begin(), wav->Data.end()), 128 + 40);
  }
}

// The result takes the place of the file it replaces and keeps what the user set on it: the
// mode, and the owner and group where this user may set them (root may). A new file gets
// the umask's mode.
TEST_F(StandardConversion, AReplacedFileKeepsItsModeOwnerAndGroup) {
  TempDir dir;
  struct TUmask {
    mode_t Old;
    ~TUmask() { ::umask(Old); }
  } restore{::umask(022)};
  WriteTone(dir.File("in.wav"), 1, 22050);
  ASSERT_EQ(RunProgram({"lame", "--quiet", dir.File("in.wav").string(), dir.File("x.mp3").string()}), 0);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* Input;
    std::optional<mode_t> Mode;   // of the file replaced; none: no file there
  };
  for (const Case c : {Case{"x.mp3", 0600}, Case{"x.mp3", 0640}, Case{"in.wav", 0604}, Case{"in.wav", 0750},
                       Case{"in.wav", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.Input) + " " + (c.Mode ? std::to_string(*c.Mode) : "new"));
    const fs::path output = dir.File("x.wav");
    fs::remove(output);
    if (c.Mode) {
      WriteFile(output, Bytes{'o', 'l', 'd'});
      ::chmod(output.c_str(), *c.Mode);
      if (root) {
        ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
      }
    }
    const TStandardResult result = RunStandardConversion(Job(dir.File(c.Input), output));
    ASSERT_TRUE(result.Ok) << result.Error;
    ExpectStandard(output);
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.Mode.value_or(0644));
    if (root && c.Mode) {
      EXPECT_EQ(status.st_uid, 65534u);
      EXPECT_EQ(status.st_gid, 65534u);
    }
  }
}

struct FailureCase {
  const char* label;
  TStandardFailure failure;
  const char* text;   // part of the English line
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class StandardFailures : public StandardConversion, public testing::WithParamInterface<FailureCase> {};

// Each failure names what went wrong, keeps an existing output as it was, leaves no file.
TEST_P(StandardFailures, LeaveTheOutputAsItWas) {
  const FailureCase c = GetParam();
  TempDir dir;
  fs::path input = dir.File("in.wav");
  TStandardJob job = Job(input, dir.File("out.wav"));
  switch (c.failure) {
    case TStandardFailure::InvalidWav: {   // a WAV header cut short
      const Bytes wav = WavBuilder().FmtPcm(1, 8000, 16).Data(Bytes(100, 0)).Build();
      WriteFile(input, Bytes(wav.begin(), wav.begin() + 30));
      break;
    }
    case TStandardFailure::Unrecognised:
      WriteFile(input, Bytes{'n', 'o', 'p', 'e'});
      break;
    case TStandardFailure::TooManyChannels:
      WriteTone(input, 9, 8000);
      break;
    case TStandardFailure::NormalizeNotStarted:
      WriteTone(input, 1, 8000);
      job.NormalizeProgram = dir.File("absent/normalize");
      break;
    case TStandardFailure::NormalizeFailed:
      WriteTone(input, 1, 8000);
      job.NormalizeProgram = "/bin/false";
      break;
    case TStandardFailure::FirstPassRun:   // the resampler refuses such a rate when the read begins
      WavBuilder().FmtPcm(1, 1000000, 16).Data(Bytes(2000, 0)).WriteTo(input);
      break;
    default:
      FAIL();
  }
  const Bytes before = {'o', 'l', 'd'};
  WriteFile(dir.File("out.wav"), before);
  const std::set<std::string> files = Names(dir.Path());

  const TStandardResult result = RunStandardConversion(job);

  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Outcome.Failure, c.failure);
  EXPECT_NE(result.Error.find(c.text), std::string::npos) << result.Error;
  EXPECT_EQ(ReadFile(dir.File("out.wav")), before);
  EXPECT_EQ(Names(dir.Path()), files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardFailures,
    testing::Values(FailureCase{"Corrupt", TStandardFailure::InvalidWav, "not a WAV file the reader takes"},
                    FailureCase{"NotASound", TStandardFailure::Unrecognised,
                                "not a WAV file, nor a sound file the media decoder reads"},
                    FailureCase{"NineChannels", TStandardFailure::TooManyChannels,
                                "has 9 channels; files of at most 8 channels are converted"},
                    FailureCase{"NoTool", TStandardFailure::NormalizeNotStarted, "No such file or directory"},
                    FailureCase{"ToolFails", TStandardFailure::NormalizeFailed, "exit status 1"},
                    FailureCase{"RunFails", TStandardFailure::FirstPassRun, "first pass failed"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST_F(StandardConversion, AStopEndsTheJobAndLeavesNothing) {
  TempDir dir;
  // Twenty seconds are 960000 stereo frames, enough work for the stop to land in the middle of a
  // pass.
  WriteTone(dir.File("long.wav"), 2, 48000, 441, 20);
  std::atomic<bool> stop{false};
  for (int at : {10, 70}) {   // during the first pass, during the second
    SCOPED_TRACE(at);
    // Both rounds share the flag; left set, it would stop the second job before it reached 70.
    stop = false;
    TStandardJob job = Job(dir.File("long.wav"), dir.File("out.wav"));
    job.Stop = &stop;
    int last = 0;
    // Raises the stop from inside the job's own progress call, and keeps the last value reported
    // to show how far the job still went.
    job.OnProgress = [&](int p) {
      last = p;
      if (p >= at)
        stop = true;
    };
    const TStandardResult result = RunStandardConversion(job);
    EXPECT_EQ(result.Outcome.Failure, TStandardFailure::Stopped);
    // Allows a few points for work already under way: a stop at 10 must end below 15, and one at
    // 70 below 75.
    EXPECT_LT(last, at + 5) << "the job went on after the stop";
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"long.wav"});
  }
}

// The high-quality resampler takes the built-in one's place in both passes, for WAV and MP3
// alike: a 1 kHz tone from 48 kHz comes out with only the 8-bit rounding beside it, where
// the built-in one leaves images and aliases about 28 dB down. Both keep the standard form.
TEST_F(StandardConversion, TheHighQualityResamplerServesBothPasses) {
  TempDir dir;
  WriteTone(dir.File("tone.wav"), 2, 48000, 1000, 1.0);
  WriteTone(dir.File("mono.wav"), 1, 48000, 1000, 1.0);   // levelled before it is mixed: one channel
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "320", dir.File("mono.wav").string(), dir.File("tone.mp3").string()}), 0);
  auto sinad = [&](const fs::path& input, TResamplerKind kind) {
    TStandardJob job = Job(input, dir.File("out.wav"));
    job.Resampler = kind;
    const TStandardResult result = RunStandardConversion(job);
    EXPECT_TRUE(result.Ok) << result.Error;
    ExpectStandard(job.Output);
    const std::optional<Wav> wav = ReadStandard(job.Output);
    if (!wav) return 0.0;
    std::vector<std::int32_t> samples(wav->Data.begin(), wav->Data.end());
    return FitSine(samples, 1, 0, 44100, 1000, 4410, samples.size() - 4410).SinadDb;
  };
  for (const char* input : {"tone.wav", "tone.mp3"}) {
    SCOPED_TRACE(input);
    const double builtin = sinad(dir.File(input), TResamplerKind::Builtin);
    const double soxr = sinad(dir.File(input), TResamplerKind::Soxr);
    EXPECT_LT(builtin, 40);
    EXPECT_GT(soxr, 45) << builtin;   // 8-bit samples of a full-scale sine: about 50 dB at best
  }
}

// Jobs on several threads at once give the bytes each gives alone.
TEST_F(StandardConversion, ParallelJobsGiveTheSameBytesAsOneAtATime) {
  TempDir dir;
  TempDir work;
  // Channels alternate and rates cycle through 22050, 33075 and 44100 Hz, which gives six
  // different pairs. The tones also differ, from 300 to 550 Hz, so a result swapped between jobs
  // would not match.
  constexpr int Count = 6;
  for (int i = 0; i < Count; ++i)
    WriteTone(dir.File("in" + std::to_string(i) + ".wav"), std::uint16_t(1 + i % 2), 22050 + 11025 * std::uint32_t(i % 3),
              300 + 50 * i, 2);
  ASSERT_EQ(RunProgram({"lame", "--quiet", dir.File("in0.wav").string(), dir.File("in0.mp3").string()}), 0);
  // Job 0 reads the MP3 made from in0.wav, so one decoder run takes place among the WAV jobs.
  auto input = [&](int i) { return i == 0 ? dir.File("in0.mp3") : dir.File("in" + std::to_string(i) + ".wav"); };
  std::vector<Bytes> alone;
  for (int i = 0; i < Count; ++i) {
    const fs::path out = dir.File("alone" + std::to_string(i) + ".wav");
    ASSERT_TRUE(RunStandardConversion(Job(input(i), out)).Ok);
    alone.push_back(ReadFile(out));
  }
  // One element per job, made in advance, lets the threads store results without a lock.
  std::vector<TStandardResult> results(Count);
  std::vector<std::thread> threads;
  for (int i = 0; i < Count; ++i)
    threads.emplace_back([&, i] {
      TStandardJob job = Job(input(i), dir.File("together" + std::to_string(i) + ".wav"));
      job.WorkDir = work.Path();   // one folder for every job's intermediate file
      results[std::size_t(i)] = RunStandardConversion(job);
    });
  // The comparisons below need finished files and results, so every thread is joined first.
  for (std::thread& t : threads)
    t.join();
  for (int i = 0; i < Count; ++i) {
    ASSERT_TRUE(results[std::size_t(i)].Ok) << results[std::size_t(i)].Error;
    EXPECT_TRUE(ReadFile(dir.File("together" + std::to_string(i) + ".wav")) == alone[std::size_t(i)]) << i;
  }
  // Results went to the other folder, so anything found here is an intermediate file that a job
  // failed to remove.
  EXPECT_TRUE(fs::is_empty(work.Path()));
}

// A private folder on a memory file system, as a desktop's $XDG_RUNTIME_DIR is; none where
// /dev/shm is not one.
std::unique_ptr<TempDir> MemoryFolder() {
  struct statfs system {};
  if (::statfs("/dev/shm", &system) != 0 || system.f_type != TMPFS_MAGIC) return nullptr;
  auto folder = std::make_unique<TempDir>("/dev/shm");
  ::chmod(folder->Path().c_str(), 0700);
  return folder;
}

std::vector<std::string> WorkFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : Names(folder))
    if (name.rfind(".marvok-", 0) == 0) names.push_back(name);
  return names;
}

// Where the first pass's file is made, seen while the first pass runs: in the memory folder
// where it fits, in the -w folder when one is given, beside the output where the memory
// cannot take it or the folder offered is not in memory. The stop then leaves nothing anywhere.
TEST_F(StandardConversion, TheIntermediateFileGoesWhereItCostsLeast) {
  const std::unique_ptr<TempDir> memory = MemoryFolder();
  if (!memory) GTEST_SKIP() << "no memory file system at /dev/shm";
  TempDir dir, work;
  WriteTone(dir.File("short.wav"), 2, 48000);
  ASSERT_EQ(RunProgram({"lame", "--quiet", dir.File("short.wav").string(), dir.File("short.mp3").string()}), 0);
  // 8-bit mono at 8000 Hz whose data chunk holds almost 4 GiB (a sparse file): some 47 GB
  // once 16-bit at 44100 Hz.
  const std::uint32_t hugeData = 0xFFFFFF00u;
  WavBuilder().FmtPcm(1, 8000, 8).Data(Bytes(8000, 128), hugeData).WriteTo(dir.File("huge.wav"));
  fs::resize_file(dir.File("huge.wav"), fs::file_size(dir.File("huge.wav")) - 8000 + hugeData);
  if (MemoryRoom(memory->Path()) / 4 > std::int64_t(hugeData) * 12) GTEST_SKIP() << "memory enough for the huge file";

  struct Case {
    const char* Input;
    bool OfferMemory;   // else the -w folder is offered as if it were in memory
    bool GiveWorkDir;   // -w
    const fs::path* Expected;
  };
  const fs::path& output = dir.Path();
  for (const Case& c : {Case{"short.wav", true, false, &memory->Path()}, Case{"short.mp3", true, false, &memory->Path()},
                        Case{"short.wav", true, true, &work.Path()}, Case{"huge.wav", true, false, &output},
                        Case{"short.wav", false, false, &output}}) {
    SCOPED_TRACE(std::string(c.Input) + (c.OfferMemory ? "" : ", no memory folder") + (c.GiveWorkDir ? ", -w" : ""));
    if (!c.OfferMemory && MemoryRoom(work.Path()) > 0) continue;   // the temporary folder is itself in memory
    TStandardJob job = Job(dir.File(c.Input), dir.File("out.wav"));
    job.MemoryFolders = {c.OfferMemory ? memory->Path() : work.Path()};
    if (c.GiveWorkDir) job.WorkDir = work.Path();
    std::atomic<bool> stop{false};
    std::vector<fs::path> seenIn;
    job.Stop = &stop;
    job.OnProgress = [&](int) {
      for (const fs::path* folder : {&memory->Path(), &work.Path(), &output})
        if (!WorkFilesIn(*folder).empty() && seenIn.empty()) seenIn.push_back(*folder);
      stop = true;
    };
    const TStandardResult result = RunStandardConversion(job);
    EXPECT_EQ(result.Outcome.Failure, TStandardFailure::Stopped) << result.Error;
    EXPECT_EQ(seenIn, std::vector<fs::path>{*c.Expected});
    for (const fs::path* folder : {&memory->Path(), &work.Path(), &output})
      EXPECT_TRUE(WorkFilesIn(*folder).empty()) << *folder;
  }
}

// Made in memory or beside the output, the result is the same to the byte, and nothing stays
// in the memory folder.
TEST_F(StandardConversion, AResultMadeInMemoryIsTheSameToTheByte) {
  const std::unique_ptr<TempDir> memory = MemoryFolder();
  if (!memory) GTEST_SKIP() << "no memory file system at /dev/shm";
  TempDir dir;
  WriteTone(dir.File("tone.wav"), 2, 32000, 500, 3);
  WriteTone(dir.File("mono.wav"), 1, 32000, 500, 3);   // an MP3 is levelled before it is mixed: one channel
  ASSERT_EQ(RunProgram({"lame", "--quiet", dir.File("mono.wav").string(), dir.File("tone.mp3").string()}), 0);
  for (const char* input : {"tone.wav", "tone.mp3"}) {
    SCOPED_TRACE(input);
    TStandardJob beside = Job(dir.File(input), dir.File("beside.wav"));
    TStandardJob inMemory = Job(dir.File(input), dir.File("memory.wav"));
    inMemory.MemoryFolders = {memory->Path()};
    ASSERT_TRUE(RunStandardConversion(beside).Ok);
    ASSERT_TRUE(RunStandardConversion(inMemory).Ok);
    ExpectStandard(dir.File("memory.wav"));
    EXPECT_TRUE(ReadFile(dir.File("memory.wav")) == ReadFile(dir.File("beside.wav")));
    EXPECT_TRUE(fs::is_empty(memory->Path()));
  }
}

// What a killed run left in a memory folder goes with the next run, even one told to work
// in another folder.
TEST_F(StandardConversion, TheNextRunRemovesWhatAKilledOneLeftInMemory) {
  const std::unique_ptr<TempDir> memory = MemoryFolder();
  if (!memory) GTEST_SKIP() << "no memory file system at /dev/shm";
  TempDir dir, work;
  WriteTone(dir.File("in.wav"), 1, 22050);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  int status = 0;
  ::waitpid(gone, &status, 0);
  const fs::path left = memory->Path() / (".marvok-" + std::to_string(gone) + "-0123456789.wav");
  WriteFile(left, Bytes{'x'});
  TStandardJob job = Job(dir.File("in.wav"), dir.File("out.wav"));
  job.MemoryFolders = {memory->Path()};
  job.WorkDir = work.Path();
  ASSERT_TRUE(RunStandardConversion(job).Ok);
  EXPECT_FALSE(fs::exists(left));
}

// One runner's components serve job after job, whatever the one before was (another kind,
// rate, width or resampler, one that failed, one run with threads, one without), with the
// bytes each job gives with components of its own.
TEST_F(StandardConversion, AJobOnKeptComponentsGivesTheBytesOfAFreshOne) {
  TempDir dir;
  WriteTone(dir.File("stereo48.wav"), 2, 48000, 440, 2);
  WriteTone(dir.File("mono22.wav"), 1, 22050, 300, 1);
  WavBuilder().FmtPcm(1, 8000, 8).Data(Bytes(8000, 100)).WriteTo(dir.File("u8.wav"));
  WriteFile(dir.File("bad.wav"), Bytes{'n', 'o', 'p', 'e'});
  ASSERT_EQ(RunProgram({"lame", "--quiet", dir.File("mono22.wav").string(), dir.File("tone.mp3").string()}), 0);
  struct Step {
    const char* Input;
    TResamplerKind Resampler;
    int JobsAtOnce;
  };
  const Step steps[] = {{"stereo48.wav", TResamplerKind::Builtin, 1}, {"tone.mp3", TResamplerKind::Builtin, 64},
                        {"mono22.wav", TResamplerKind::Builtin, 64},  {"bad.wav", TResamplerKind::Builtin, 1},
                        {"stereo48.wav", TResamplerKind::Builtin, 64}, {"u8.wav", TResamplerKind::Soxr, 1},
                        {"stereo48.wav", TResamplerKind::Soxr, 1},    {"tone.mp3", TResamplerKind::Builtin, 1},
                        {"stereo48.wav", TResamplerKind::Builtin, 1}};
  TStandardRunner runner;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.Input) + (step.Resampler == TResamplerKind::Soxr ? ", soxr" : "") + ", " +
                 std::to_string(step.JobsAtOnce) + " at once");
    TStandardJob fresh = Job(dir.File(step.Input), dir.File("fresh.wav"));
    fresh.Resampler = step.Resampler;
    fresh.JobsAtOnce = step.JobsAtOnce;
    TStandardJob kept = fresh;
    kept.Output = dir.File("kept.wav");
    const TStandardResult alone = RunStandardConversion(fresh), reused = runner.Run(kept);
    EXPECT_EQ(reused.Ok, alone.Ok);
    EXPECT_EQ(reused.Error, alone.Error);
    if (alone.Ok) {
      EXPECT_TRUE(ReadFile(kept.Output) == ReadFile(fresh.Output));
    }
    fs::remove(fresh.Output);
    fs::remove(kept.Output);
  }
}

}  // namespace
}  // namespace marvok::test
