// Compressed files whose announced length is wrong, made by lame, sox and ffmpeg in the test:
// the data must end where the sound does, with exactly the frames and samples of ffmpeg's
// decode, whatever the file's play time, index or frame count claims. Seeks and loops on
// every MPEG version, and the multi-core decode against the in-line one.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "audio/wm/TMP3In.h"
#include "platform/base/MediaModule.h"
#include "tests/support/Programs.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"

using namespace marvok;
using test::RunProgram;

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const TBytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ffmpeg's decode to 16-bit PCM at the file's own rate and channels; `map` picks a stream.
TBytes FfmpegPcm(const std::string& file, const std::string& map = "") {
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-i", file};
  if (!map.empty()) args.insert(args.end(), {"-map", map});
  args.insert(args.end(), {"-f", "s16le", "-acodec", "pcm_s16le", "-"});
  std::string pcm;
  if (RunProgram(args, &pcm) != 0) return {};
  return TBytes(pcm.begin(), pcm.end());
}

// Runs `body` with the process pinned to its first usable core (the in-line decoder), then
// restores the affinity. False when the process may use one core only anyway.
bool OnOneCore(const std::function<void()>& body) {
  cpu_set_t all, one;
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return false;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) { CPU_SET(cpu, &one); break; }
  sched_setaffinity(0, sizeof one, &one);
  body();
  sched_setaffinity(0, sizeof all, &all);
  return true;
}

// The frame count field of the first frame's Xing or Info header, set to `frames`.
bool SetXingFrames(const std::string& path, std::uint32_t frames) {
  TBytes bytes = ReadFile(path);
  for (std::size_t i = 0; i + 12 < bytes.size() && i < 4096; ++i) {
    if (std::memcmp(&bytes[i], "Xing", 4) != 0 && std::memcmp(&bytes[i], "Info", 4) != 0) continue;
    if (!(bytes[i + 7] & 1)) return false;   // no frame count in this header
    for (int k = 0; k < 4; ++k) bytes[i + 8 + std::size_t(k)] = std::uint8_t(frames >> (24 - 8 * k));
    WriteFile(path, bytes);
    return true;
  }
  return false;
}

class Mp3Lengths : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Dir = new test::TempDir; }
  static void TearDownTestSuite() { delete Dir; }
  void SetUp() override {
    LoadMediaModule();
    ASSERT_TRUE(MediaModuleLoaded()) << "decoder module not found at " << MediaModulePath();
  }
  static std::string File(const std::string& name) { return Dir->File(name).string(); }
  // A sox sound: `effects` after "synth", at `rate` Hz with `channels`.
  static std::string Sound(const std::string& name, int rate, int channels, const std::vector<std::string>& synth) {
    const std::string path = File(name);
    std::vector<std::string> args = {"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path,
                                     "synth"};
    args.insert(args.end(), synth.begin(), synth.end());
    EXPECT_EQ(RunProgram(args), 0) << name;
    return path;
  }
  static std::string Lame(const std::string& wav, const std::string& name, const std::vector<std::string>& options) {
    const std::string path = File(name);
    std::vector<std::string> args = {"lame", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {wav, path});
    EXPECT_EQ(RunProgram(args), 0) << name;
    return path;
  }
  static test::TempDir* Dir;
};
test::TempDir* Mp3Lengths::Dir = nullptr;

struct TCaseResult {
  TBytes Ours;
  std::int64_t Announced = 0;
  int Channels = 0;
};

TCaseResult ReadWhole(const std::string& file) {
  TCaseResult r;
  TMP3In in;
  in.SetFileName(file);
  if (!in.Valid()) return r;
  r.Channels = in.GetChannels();
  r.Announced = in.TotalSamples;
  r.Ours = test::ReadAll(in);
  return r;
}

}  // namespace

// Each file's announced length is wrong one way or the other (or missing); the data are
// ffmpeg's, frame for frame and sample for sample.
TEST_F(Mp3Lengths, EveryDecodedFrameArrivesWhateverTheAnnouncedLength) {
  // Loud noise then a quiet tone, and the other way round: a VBR file without a Xing header
  // has its play time guessed from the bit rate of its first frames.
  const std::string quiet = Sound("quiet.wav", 44100, 2, {"8", "sine", "200", "vol", "0.01"});
  const std::string noise = Sound("noise.wav", 44100, 2, {"4", "whitenoise", "vol", "0.5"});
  const std::string loudFirst = File("loudquiet.wav"), quietThenLoud = File("quietloud.wav");
  ASSERT_EQ(RunProgram({"sox", noise, quiet, loudFirst}), 0);
  ASSERT_EQ(RunProgram({"sox", quiet, noise, quietThenLoud}), 0);
  const std::string sweep = Sound("sweep.wav", 44100, 2, {"6", "sine", "200-2000", "sine", "3000-300", "vol", "0.5"});
  const std::string shortOne = Sound("short.wav", 44100, 2, {"2", "sine", "700", "sine", "900", "vol", "0.5"});

  const std::string underNoXing = Lame(loudFirst, "under-noxing.mp3", {"-V", "4", "-t"});
  const std::string overNoXing = Lame(quietThenLoud, "over-noxing.mp3", {"-V", "4", "-t"});
  const std::string vbr = Lame(sweep, "vbr.mp3", {"-V", "2"});
  const std::string xingLow = File("xing-low.mp3"), xingHigh = File("xing-high.mp3");
  std::filesystem::copy_file(vbr, xingLow);
  std::filesystem::copy_file(vbr, xingHigh);
  ASSERT_TRUE(SetXingFrames(xingLow, 10));
  ASSERT_TRUE(SetXingFrames(xingHigh, 1'000'000'000));
  const std::string tail = Lame(shortOne, "tail.mp3", {"-V", "2"});
  const std::string joined = File("joined.mp3");
  TBytes both = ReadFile(vbr);
  const TBytes second = ReadFile(tail);
  both.insert(both.end(), second.begin(), second.end());
  WriteFile(joined, both);
  const std::string zeros = File("zeros.mp3");
  TBytes padded(100 * 1024, 0);
  const TBytes plain = ReadFile(Lame(sweep, "cbr.mp3", {"-b", "128"}));
  padded.insert(padded.end(), plain.begin(), plain.end());
  WriteFile(zeros, padded);
  const std::string cut = File("cut.mp3");
  const TBytes whole = ReadFile(vbr);
  WriteFile(cut, TBytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
  // Written through a pipe, the FLAC and Matroska muxers cannot go back to store a length.
  const std::string pipedFlac = File("piped.flac"), pipedMkv = File("piped.mkv");
  std::string out;
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", sweep, "-f", "flac", "-"}, &out), 0);
  WriteFile(pipedFlac, TBytes(out.begin(), out.end()));
  out.clear();
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", sweep, "-c:a", "flac", "-f", "matroska", "-"}, &out), 0);
  WriteFile(pipedMkv, TBytes(out.begin(), out.end()));

  struct Case {
    std::string name, file;
    int announcedVsReal;   // -1 the file announces less than it holds, +1 more, 2 either, 0 nothing
  };
  const Case cases[] = {
      {"VBR without Xing, loud first", underNoXing, -1},
      {"VBR without Xing, quiet first", overNoXing, +1},
      {"Xing frame count 10", xingLow, -1},
      {"Xing frame count 10^9", xingHigh, +1},
      {"two files joined", joined, 2},
      {"100 KB of zeros before the first frame", zeros, +1},
      {"cut in the middle", cut, +1},
      {"FLAC through a pipe", pipedFlac, 0},
      {"Matroska through a pipe", pipedMkv, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBytes reference = FfmpegPcm(c.file);
    ASSERT_GT(reference.size(), 44100u);
    const TCaseResult r = ReadWhole(c.file);
    ASSERT_EQ(r.Channels, 2);
    const std::int64_t frames = std::int64_t(r.Ours.size() / 4), refFrames = std::int64_t(reference.size() / 4);
    EXPECT_EQ(frames, refFrames);
    EXPECT_TRUE(r.Ours == reference) << "samples differ";
    // The case is what its name says: the estimate really is off (by more than 0.1 s).
    if (c.announcedVsReal < 0) {
      EXPECT_LT(r.Announced, refFrames - 4410);
    }
    if (c.announcedVsReal > 0) {
      EXPECT_GT(r.Announced, refFrames + 4410);
    }
    if (c.announcedVsReal == 2) {
      EXPECT_GT(std::abs(r.Announced - refFrames), 4410);
    }
    if (c.announcedVsReal == 0) {
      EXPECT_EQ(r.Announced, 0);
    }
  }
}

// A 2 KB file claiming a billion frames delivers the few it holds: nothing invents the rest.
TEST_F(Mp3Lengths, ATinyFileClaimingHoursDeliversOnlyItsFrames) {
  const std::string wav = Sound("tiny.wav", 8000, 1, {"0.25", "sine", "440"});
  const std::string mp3 = Lame(wav, "tiny.mp3", {"-b", "8", "-V", "9"});
  ASSERT_TRUE(SetXingFrames(mp3, 1'000'000'000));
  ASSERT_LT(std::filesystem::file_size(mp3), 2048u);
  const TCaseResult r = ReadWhole(mp3);
  EXPECT_GT(r.Announced, std::int64_t(8000) * 3600);   // the claim: hours
  const TBytes reference = FfmpegPcm(mp3);
  EXPECT_EQ(r.Ours, reference);
  EXPECT_LT(r.Ours.size(), 16000u);
}

// Two audio streams of different lengths: the announced length is the chosen stream's (the
// last audio stream, as the reader bridge chooses), not the container's, and the data are
// ffmpeg's decode of that stream.
TEST_F(Mp3Lengths, TwoAudioStreamsTheLengthIsTheChosenStreams) {
  const std::string longer = Sound("ten.wav", 44100, 2, {"10", "sine", "300", "sine", "500", "vol", "0.5"});
  const std::string shorter = Sound("four.wav", 44100, 2, {"4", "sine", "700-900", "sine", "400", "vol", "0.5"});
  for (const std::string ext : {"mkv", "mp4"}) {
    SCOPED_TRACE(ext);
    const std::string file = File("two." + ext);
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", longer, "-i", shorter, "-map", "0:a", "-map", "1:a", "-c:a",
                          ext == "mkv" ? "flac" : "aac", file}), 0);
    TMP3In in;
    in.SetFileName(file);
    ASSERT_TRUE(in.Valid());
    EXPECT_NEAR(double(in.DurationCs), 400.0, 5.0);
    const TBytes reference = FfmpegPcm(file, "0:a:1");
    const TBytes ours = test::ReadAll(in);
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);
  }
}

namespace {

struct TSeekFile {
  const char* name;
  int rate;   // 44100: MPEG-1, 22050: MPEG-2, 8000: MPEG-2.5
  int channels;
  const char* kbps;
};
const TSeekFile SeekFiles[] = {{"mpeg1", 44100, 2, "128"}, {"mpeg2", 22050, 1, "32"}, {"mpeg25", 8000, 1, "8"}};

}  // namespace

// Seeks land where asked, to the sample: at 0, under 0.2 s and in the middle, on every MPEG
// version, decoded in line (one core) and in segments (all cores). Looping plays the file
// twice the same.
TEST_F(Mp3Lengths, SeeksAndLoopsLandWhereAsked) {
  for (const TSeekFile& f : SeekFiles) {
    SCOPED_TRACE(f.name);
    const std::string wav = Sound(std::string(f.name) + ".wav", f.rate, f.channels, {"3", "sine", "200-2000", "vol", "0.5"});
    const std::string mp3 = Lame(wav, std::string(f.name) + ".mp3", {"-b", f.kbps});
    const TBytes reference = FfmpegPcm(mp3);
    const std::size_t frameBytes = std::size_t(2 * f.channels);
    ASSERT_GT(reference.size(), std::size_t(2 * f.rate) * frameBytes);
    auto check = [&](const char* cores) {
      SCOPED_TRACE(cores);
      for (const std::int64_t target : {std::int64_t(0), std::int64_t(f.rate / 20), std::int64_t(f.rate / 7),
                                        std::int64_t(f.rate) * 3 / 2 + 13}) {
        SCOPED_TRACE(target);
        TMP3In in;
        in.SetFileName(mp3);
        in.BeginRead();
        std::uint8_t* data = nullptr;
        std::int32_t bytes = 4096;
        in.ReadData(data, bytes);   // something read and held before the seek
        ASSERT_TRUE(in.Seek(target));
        TBytes after;
        for (;;) {
          bytes = 16384;
          in.ReadData(data, bytes);
          if (bytes <= 0) break;
          after.insert(after.end(), data, data + bytes);
        }
        in.EndRead();
        const TBytes expected(reference.begin() + std::ptrdiff_t(std::size_t(target) * frameBytes), reference.end());
        EXPECT_EQ(after.size(), expected.size());
        EXPECT_TRUE(after == expected);
      }
      TMP3In loop;
      loop.SetFileName(mp3);
      loop.SetLoop(true);
      loop.BeginRead();
      TBytes passes;
      while (passes.size() < 2 * reference.size()) {
        std::uint8_t* data = nullptr;
        std::int32_t bytes = 16384;
        loop.ReadData(data, bytes);
        ASSERT_GT(bytes, 0);
        passes.insert(passes.end(), data, data + bytes);
      }
      loop.EndRead();
      EXPECT_TRUE(std::equal(reference.begin(), reference.end(), passes.begin()));
      EXPECT_TRUE(std::equal(reference.begin(), reference.end(), passes.begin() + std::ptrdiff_t(reference.size())))
          << "the second pass differs";
    };
    check("all cores");
    OnOneCore([&] { check("one core"); });
  }
}

// MP3s of different rates or channels joined: the later parts are resampled to the first's
// rate, and the multi-core decode gives ffmpeg's bytes as the in-line one does. A first part
// shorter than a segment (2 s always, 10 s with few cores) puts the change inside the first
// segment, whose decoder must not take its rate from the stream's parameters (a later part's
// once the demuxer has read on); a resampled last part ends with the resampler's tail.
TEST_F(Mp3Lengths, JoinedRatesDecodeTheSameOnOneCoreAndOnAll) {
  const std::string sine44 = Lame(Sound("j44.wav", 44100, 2, {"14", "sine", "200-2000", "sine", "3000-300", "vol", "0.5"}),
                                  "j44.mp3", {"-b", "128"});
  const std::string noise44 = Lame(Sound("n44.wav", 44100, 2, {"10", "whitenoise", "vol", "0.5"}), "n44.mp3", {"-b", "128"});
  const std::string short44 = Lame(Sound("s44.wav", 44100, 2, {"2", "whitenoise", "vol", "0.5"}), "s44.mp3", {"-b", "128"});
  const std::string noise48 = Lame(Sound("n48.wav", 48000, 2, {"2", "whitenoise", "vol", "0.5"}), "n48.mp3", {"-b", "128"});
  const std::string mono44 = Lame(Sound("m44.wav", 44100, 1, {"10", "whitenoise", "vol", "0.5"}), "m44.mp3", {"-b", "96"});
  const std::string sweep22 = Lame(Sound("j22.wav", 22050, 2, {"8", "sine", "300-900", "vol", "0.5"}), "j22.mp3", {"-b", "64"});
  const std::string sweep8 = Lame(Sound("j8.wav", 8000, 2, {"6", "sine", "200-900", "vol", "0.5"}), "j8.mp3", {"-b", "24"});
  const struct { std::vector<std::string> Parts; int Rate; } cases[] = {
      {{sine44, sweep22, sine44}, 44100}, {{noise44, sweep22}, 44100}, {{short44, sweep22, noise44}, 44100},
      {{noise48, sweep22}, 48000},        {{sweep8, noise44}, 8000},   {{short44, sweep8}, 44100},
      {{short44, mono44}, 44100},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string joined = File("rates" + std::to_string(n++) + ".mp3");
    SCOPED_TRACE(joined);
    TBytes bytes;
    for (const std::string& part : c.Parts) {
      const TBytes more = ReadFile(part);
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    WriteFile(joined, bytes);
    auto decode = [&] {
      TMP3In in;
      in.SetFileName(joined);
      EXPECT_EQ(in.GetSampleRate(), c.Rate);
      return test::ReadAll(in);
    };
    const TBytes all = decode();
    TBytes one;
    if (!OnOneCore([&] { one = decode(); })) GTEST_SKIP() << "one core: only the in-line decoder runs";
    EXPECT_EQ(all.size(), one.size());
    EXPECT_TRUE(all == one);
    // ffmpeg's decode, to the last frames the resampler gives out after a delay.
    const TBytes reference = FfmpegPcm(joined);
    EXPECT_EQ(all.size(), reference.size());
    EXPECT_TRUE(all == reference);
  }
}

// Through the whole pipeline, as `marvok-convert convert` runs it: the WAV it writes holds
// ffmpeg's samples and nothing after them, for a file whose estimate is short, one whose
// estimate is long and a 2 KB file claiming a billion frames (no disk filled with silence).
TEST_F(Mp3Lengths, TheWrittenWavEndsWithTheSound) {
  const std::string tiny = Lame(Sound("tiny2.wav", 8000, 1, {"0.25", "sine", "440"}), "tiny2.mp3", {"-b", "8", "-V", "9"});
  ASSERT_TRUE(SetXingFrames(tiny, 1'000'000'000));
  const std::string sweep = Sound("sweep2.wav", 44100, 2, {"5", "sine", "200-2000", "sine", "3000-300", "vol", "0.5"});
  const std::string vbr = Lame(sweep, "vbr2.mp3", {"-V", "2"});
  const std::string low = File("low2.mp3");
  std::filesystem::copy_file(vbr, low);
  ASSERT_TRUE(SetXingFrames(low, 10));
  for (const std::string& mp3 : {tiny, vbr, low}) {
    SCOPED_TRACE(mp3);
    const std::string wav = mp3 + ".out.wav";
    ASSERT_EQ(RunProgram({std::string(MARVOK_BIN_DIR) + "/marvok-convert", "convert", mp3, wav}), 0);
    const TBytes reference = FfmpegPcm(mp3);
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(FfmpegPcm(wav) == reference);
    EXPECT_LT(std::filesystem::file_size(wav), reference.size() + 4096);
  }
}

// A joined file of two rates looped: the second pass starts again from the first part, whose
// first frame after the jump must not be taken for one of the part last decoded.
TEST_F(Mp3Lengths, JoinedRatesLoopGivesTheSamePassTwice) {
  const std::string first = Lame(Sound("l44.wav", 44100, 2, {"2", "whitenoise", "vol", "0.5"}), "l44.mp3", {"-b", "128"});
  const std::string second = Lame(Sound("l22.wav", 22050, 2, {"3", "sine", "300-900", "vol", "0.5"}), "l22.mp3", {"-b", "64"});
  const std::string joined = File("loop-rates.mp3");
  TBytes bytes = ReadFile(first);
  const TBytes more = ReadFile(second);
  bytes.insert(bytes.end(), more.begin(), more.end());
  WriteFile(joined, bytes);
  const TBytes reference = FfmpegPcm(joined);
  ASSERT_FALSE(reference.empty());
  auto check = [&](const char* cores) {
    SCOPED_TRACE(cores);
    TMP3In loop;
    loop.SetFileName(joined);
    loop.SetLoop(true);
    loop.BeginRead();
    TBytes passes;
    while (passes.size() < 2 * reference.size()) {
      std::uint8_t* data = nullptr;
      std::int32_t got = 16384;
      loop.ReadData(data, got);
      ASSERT_GT(got, 0);
      passes.insert(passes.end(), data, data + got);
    }
    loop.EndRead();
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), passes.begin()));
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), passes.begin() + std::ptrdiff_t(reference.size())))
        << "the second pass differs";
  };
  check("all cores");
  OnOneCore([&] { check("one core"); });
}
