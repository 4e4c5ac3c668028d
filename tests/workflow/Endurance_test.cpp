// Many conversions in one process: the window's chain run a thousand times through its
// worker and the dispatcher, and the headless job many times over, must leave no descriptor,
// thread or memory behind; fifteen jobs at once into one folder must each give their own result.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/TWaveOut.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/MediaModule.h"
#include "platform/base/UiCalls.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "workflow/StandardConversion.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;   // their allocators keep freed memory on purpose
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature. The call sits in an #if of its own because a
// preprocessor without that feature could not parse it.
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// Counts the names that do not start with a dot, less one. With five descriptors open, the listing
// shows six and the result is 5. A folder that cannot be opened gives -1.
int CountEntries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n - 1;   // the descriptor opendir itself holds for /proc/self/fd; harmless for tasks
}

// A snapshot of what the process holds. The tests take one after the warm-up and one after the
// counted runs, and compare the two.
struct TUsage {
  int Descriptors = 0;
  int Threads = 0;
  long ResidentKiB = 0;
};

TUsage Usage() {
  TUsage u;
  u.Descriptors = CountEntries("/proc/self/fd");
  // Adds back the one that CountEntries takes off, as listing the tasks adds no task: three
  // threads give 2 + 1 = 3.
  u.Threads = CountEntries("/proc/self/task") + 1;
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second number in statm is the resident size in pages. It stays 0 if the file cannot be
    // opened or parsed.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // Pages to KiB: with 4096-byte pages, 1000 pages make 4000 KiB.
  u.ResidentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
  return u;
}

// Writes a 500 Hz sine as 16-bit PCM, with the same value in each channel of a frame. The frame
// count is cut to a whole number: 22050 * 0.05 = 1102.5 gives 1102 frames, or 2204 samples in
// stereo.
void WriteTone(const fs::path& path, std::uint16_t channels, std::uint32_t rate, double seconds) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < std::size_t(rate * seconds); ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(std::int16_t(std::lround(std::sin(2 * M_PI * 500 * double(i) / rate) * 8000)));
  WavBuilder().FmtPcm(channels, rate, 16).Data(Pcm16(samples)).WriteTo(path);
}

void Report(const char* what, int runs, const TUsage& before, const TUsage& after) {
  std::printf("%s: %d runs; descriptors %d -> %d, threads %d -> %d, resident %ld -> %ld KiB\n", what,
              runs, before.Descriptors, after.Descriptors, before.Threads, after.Threads,
              before.ResidentKiB, after.ResidentKiB);
}

// What a run through the dispatcher tells the UI thread.
struct TRunState {
  bool Done = false;
  // Empty after a run that succeeded.
  std::string Error;
};

class Endurance : public testing::Test {
protected:
  // Runs once, ahead of the first test, so whatever the module keeps open is already in the
  // "before" snapshots and does not count as a leak.
  static void SetUpTestSuite() { LoadMediaModule(); }
  void SetUp() override { SetUiThread(); }
};

// The window's WAV chain and MP3 chain, each run as the window runs it: Run on the UI thread,
// the worker, progress and done through the dispatcher.
TEST_F(Endurance, AThousandRunsOfTheWindowsChainsLeaveNothingBehind) {
  TempDir dir;
  WriteTone(dir.File("in.wav"), 2, 22050, 0.05);
  // The MP3 is made from the WAV just written. This needs the lame program; without a zero exit
  // code the test ends here.
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "64", dir.File("in.wav").string(), dir.File("in.mp3").string()}), 0);

  TComponent owner;
  auto* waveIn = owner.Create<TWaveIn>();
  auto* resampler = owner.Create<TFastResampler>();
  auto* converter = owner.Create<TAudioConverter>();
  auto* waveOut = owner.Create<TWaveOut>();
  auto* mp3In = owner.Create<TMP3In>();
  auto* mp3Out = owner.Create<TWaveOut>();
  waveIn->SetFileName(dir.File("in.wav").string());
  // Each stage is given the one before it as input, so the WAV chain turns 22050 Hz stereo into
  // 44100 Hz, 16-bit mono. The MP3 chain below has no stages between its input and output.
  resampler->SetInput(waveIn);
  resampler->SetOutSampleRate(44100);
  converter->SetInput(resampler);
  converter->SetOutBitsPerSample(16);
  converter->SetOutChannels(1);
  waveOut->SetInput(converter);
  waveOut->SetFileName(dir.File("out.wav").string());
  mp3In->SetFileName(dir.File("in.mp3").string());
  mp3Out->SetInput(mp3In);
  mp3Out->SetFileName(dir.File("mp3.wav").string());

  TRunState state;
  // Both outputs can share one state because runOnce waits for a run to finish before the next
  // begins. That wait also keeps the captured reference valid for as long as a run may use it.
  for (TWaveOut* out : {waveOut, mp3Out}) {
    out->SetOnDone([&state](TAuOutput* o) {
      state.Error = o->ThreadErrorText();
      state.Done = true;
    });
  }
  auto runOnce = [&state](TWaveOut& out) {
    // Has to come before Run: a Done left from the previous run would end the wait at once, and a
    // reset after Run could wipe out this run's result.
    state = {};
    out.Run();
    while (!state.Done) WaitAndPumpUiCalls(std::chrono::milliseconds(20));
    return state.Error;
  };

  // The warm-up lets one-time allocations and caches settle before the first snapshot; otherwise
  // they would look like growth.
  constexpr int WarmUp = 50, Runs = 1000;
  // Every tenth run takes the MP3 chain: 5 of the 50 here and 100 of the 1000 below. The first run
  // is one of them, and the last is a WAV run.
  for (int i = 0; i < WarmUp; ++i) ASSERT_EQ(runOnce(i % 10 ? *waveOut : *mp3Out), "");
  const std::uintmax_t waveBytes = fs::file_size(dir.File("out.wav"));
  const TUsage before = Usage();
  for (int i = 0; i < Runs; ++i) ASSERT_EQ(runOnce(i % 10 ? *waveOut : *mp3Out), "") << "run " << i;
  const TUsage after = Usage();
  Report("window chains", Runs, before, after);

  EXPECT_EQ(fs::file_size(dir.File("out.wav")), waveBytes);
  // Descriptors and threads must match exactly, since even one left behind per run would add up to
  // a thousand.
  EXPECT_EQ(after.Descriptors, before.Descriptors);
  EXPECT_EQ(after.Threads, before.Threads);
  if (!Sanitized) {
    // Resident memory may drift a little, so 4 MiB is the limit. Over 1000 runs that is about 4
    // KiB a run: a steady loss of 5 KiB each would fail.
    EXPECT_LT(after.ResidentKiB - before.ResidentKiB, 4096);
  }
}

TStandardJob Job(const fs::path& input, const fs::path& output) {
  TStandardJob job;
  job.Input = input;
  job.Output = output;
  // The tool comes from the build's own program folder, so the test does not depend on an
  // installed copy.
  job.NormalizeProgram = fs::path(MARVOK_BIN_DIR) / "normalize";
  return job;
}

// The headless job (the code of `marvok-convert standard`), tool runs included.
TEST_F(Endurance, RepeatedHeadlessJobsLeaveNothingBehind) {
  TempDir dir;
  WriteTone(dir.File("in.wav"), 2, 48000, 0.05);
  constexpr int WarmUp = 10, Runs = Sanitized ? 100 : 300;
  for (int i = 0; i < WarmUp; ++i) ASSERT_TRUE(RunStandardConversion(Job(dir.File("in.wav"), dir.File("out.wav"))).Ok);
  // Taken from the last warm-up run. Later jobs write to the same path, so the comparison at the
  // end is with the last job's file.
  const Bytes first = ReadFile(dir.File("out.wav"));
  const TUsage before = Usage();
  for (int i = 0; i < Runs; ++i) {
    const TStandardResult r = RunStandardConversion(Job(dir.File("in.wav"), dir.File("out.wav")));
    ASSERT_TRUE(r.Ok) << "run " << i << ": " << r.Error;
  }
  const TUsage after = Usage();
  Report("headless jobs", Runs, before, after);
  EXPECT_TRUE(ReadFile(dir.File("out.wav")) == first);
  EXPECT_EQ(after.Descriptors, before.Descriptors);
  EXPECT_EQ(after.Threads, before.Threads);
  if (!Sanitized) {
    EXPECT_LT(after.ResidentKiB - before.ResidentKiB, 4096);
  }
  // An intermediate file left in this folder would show up as a third name.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"in.wav", "out.wav"}));
}

// Fifteen jobs at once, every input, result and intermediate file in one folder.
TEST_F(Endurance, FifteenJobsAtOnceIntoOneFolder) {
  TempDir dir;
  constexpr int Count = 15;
  for (int i = 0; i < Count; ++i)
    WriteTone(dir.File("in" + std::to_string(i) + ".wav"), std::uint16_t(1 + i % 2), 8000 + 4000 * std::uint32_t(i), 0.3);
  // Reference results, made one job at a time before any thread starts. They go to a separate
  // folder, which keeps the shared one to its inputs, and are held in memory because each job
  // reuses r.wav.
  std::vector<Bytes> alone;
  TempDir single;
  for (int i = 0; i < Count; ++i) {
    const fs::path out = single.File("r.wav");
    ASSERT_TRUE(RunStandardConversion(Job(dir.File("in" + std::to_string(i) + ".wav"), out)).Ok);
    alone.push_back(ReadFile(out));
  }
  // Sized before the threads start, so each thread writes to its own element without a lock and
  // the vector never reallocates under them.
  std::vector<TStandardResult> results(Count);
  std::vector<std::thread> threads;
  for (int i = 0; i < Count; ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing its own; the rest is
      // captured by reference and outlives the threads, which are joined below.
      TStandardJob job = Job(dir.File("in" + std::to_string(i) + ".wav"), dir.File("out" + std::to_string(i) + ".wav"));
      // One working folder for all jobs, so their intermediate files must not collide in name.
      job.WorkDir = dir.Path();
      results[std::size_t(i)] = RunStandardConversion(job);
    });
  // Joining comes before any result is read, and before a failed ASSERT could leave the test:
  // destroying a thread that is still joinable ends the process.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < Count; ++i) {
    ASSERT_TRUE(results[std::size_t(i)].Ok) << i << ": " << results[std::size_t(i)].Error;
    EXPECT_TRUE(ReadFile(dir.File("out" + std::to_string(i) + ".wav")) == alone[std::size_t(i)]) << i;
  }
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.Path())) files += e.is_regular_file();
  // Fifteen inputs and fifteen results make 30; a higher count means an intermediate file stayed
  // behind.
  EXPECT_EQ(files, 2 * Count) << "only the inputs and the results";
}

}  // namespace
}  // namespace marvok::test
