#include "audio/convert/TFastResampler.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <thread>

#include <sched.h>

#include "audio/convert/SampleProcs.h"
#include "tests/convert/FixedInput.h"
#include "tests/convert/ReferenceFilter.h"
#include "tests/support/ReadAll.h"

namespace marvok {
namespace {

using test::PcmBytes;
using test::PcmValues;
using test::ReadAll;
using test::TFixedInput;

struct Resampler {
  TFixedInput input;
  TFastResampler rs;
  Resampler(int bits, int channels, int rate, std::vector<std::uint8_t> bytes, std::uint32_t outRate)
      : input(bits, channels, rate, std::move(bytes)) {
    rs.SetInput(&input);
    rs.SetOutSampleRate(outRate);
  }
};

std::vector<std::uint8_t> Noise(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(bytes);
  for (auto& b : out) b = std::uint8_t(rng());
  return out;
}

TEST(TFastResampler, PassesThroughWhenBlocksAreEqual) {
  for (int rate : {44100, 44102, 44104}) {
    const auto bytes = Noise(20001 * 4, 7);
    Resampler t(16, 2, rate, bytes, 44100);
    EXPECT_EQ(t.rs.GetSampleRate(), 44100);
    t.rs.BeginRead();
    EXPECT_TRUE(t.rs.PassThrough());
    EXPECT_EQ(t.rs.BufferFrames(), 0u);   // nothing allocated
    EXPECT_EQ(t.rs.TotalBytes, std::int64_t(bytes.size()));
    t.rs.EndRead();
    EXPECT_EQ(ReadAll(t.rs, 1000), bytes) << rate;
  }
  Resampler other(16, 2, 44105, Noise(400, 1), 44100);   // 8821 frames against 8820
  other.rs.BeginRead();
  EXPECT_FALSE(other.rs.PassThrough());
  other.rs.EndRead();
}

// A first block's frames, then `count` blocks of `frames`.
std::vector<std::int32_t> Frames(std::vector<std::int32_t> first, int count, std::int32_t frames) {
  first.insert(first.end(), std::size_t(count), frames);
  return first;
}

// Every delivery of a read with a large request is one whole output block (of a fifth of a
// second on one thread; the filter threads take several at once, the same values).
TEST(TFastResampler, BlockYieldsAndSizes) {
  struct Case {
    int inRate, outRate, channels, bits;
    std::int32_t inFrames;                 // the input's length
    std::uint32_t bufferFrames;
    std::vector<std::int32_t> outFrames;   // per block
    std::int64_t size;                     // bytes
  };
  for (const Case& c : std::vector<Case>{
           // 441000 bytes of 22050 Hz mono 16-bit: 882000 bytes. The counter starts at 0, so
           // the first block of 4410 frames uses its first frame once and gives 8819 frames;
           // it runs on, and every later block gives 8820.
           {22050, 44100, 1, 16, 220500, 8820, Frames({8819}, 49, 8820), 882000},
           {48000, 44100, 2, 16, 9600 * 2 + 100, 9600, {8820, 8820, 92}, 70928},   // 70927.5: even
           // 5.5 frames each, less 5 in the first block; the short one goes on from there.
           {8000, 44100, 1, 8, 1600 + 10, 9600, {8815, 55}, 8875},
           {22050, 44100, 2, 24, 4410 + 1, 8820, {8819, 2}, 52932},
           {11025, 44100, 1, 16, 2205 * 3, 8820, {8817, 8820, 8820}, 52920},
           {32000, 44100, 1, 16, 6400 * 2, 12800, {8819, 8820}, 35280},
       }) {
    const std::size_t frameBytes = std::size_t(c.channels * c.bits / 8);
    Resampler t(c.bits, c.channels, c.inRate, Noise(std::size_t(c.inFrames) * frameBytes, 3), c.outRate);
    t.rs.SetFilterThreads(0);
    std::vector<std::int32_t> blocks;
    t.rs.BeginRead();
    EXPECT_EQ(t.rs.BufferFrames(), c.bufferFrames);
    EXPECT_EQ(t.rs.TotalBytes, c.size) << c.inRate;
    t.rs.EndRead();
    ReadAll(t.rs, 1 << 20, &blocks);
    std::vector<std::int32_t> frames;
    for (auto b : blocks) frames.push_back(b / std::int32_t(frameBytes));
    // The size cuts what the last block would add beyond it.
    std::int64_t left = c.size;
    std::vector<std::int32_t> want;
    for (auto f : c.outFrames) {
      const std::int64_t take = std::min<std::int64_t>(left, std::int64_t(f) * std::int64_t(frameBytes));
      if (take > 0) want.push_back(std::int32_t(take / std::int64_t(frameBytes)));
      left -= take;
    }
    EXPECT_EQ(frames, want) << c.inRate << " -> " << c.outRate;
  }
}

TEST(TFastResampler, SmallRequestsAreServedFromTheSameBlock) {
  // 11025 -> 22050 Hz mono 16-bit: a fifth of a second of 2205 frames gives 4410 frames, the
  // first one frame less. With a filter thread a block takes kBlocksPerRound fifths, and
  // block k goes out while k + 1 is filtered, k + 2 laid out and k + 3 read: three requests
  // ahead.
  for (std::int32_t threads : {0, 1}) {
    SCOPED_TRACE(threads);
    const std::int32_t fifths = threads > 0 ? std::int32_t(TFastResampler::kBlocksPerRound) : 1;
    Resampler t(16, 1, 11025, Noise(std::size_t(2205 * 2 * 6 * fifths), 5), 22050);
    t.rs.SetFilterThreads(threads);
    t.rs.BeginRead();
    EXPECT_EQ(t.rs.FilterThreadsOfCycle(), threads);
    const std::size_t ahead = threads > 0 ? 3 : 0;
    const std::int32_t blockBytes = (4410 * fifths - 1) * 2;
    const std::int32_t pieces = blockBytes / 98;
    std::vector<std::int32_t> sizes;
    auto read = [&] {
      std::uint8_t* data = nullptr;
      std::int32_t bytes = 98;
      t.rs.ReadData(data, bytes);
      sizes.push_back(bytes);
    };
    for (int i = 0; i <= pieces; ++i) read();
    EXPECT_EQ(t.input.Requests.size(), 1u + ahead);   // one block delivered, in pieces
    EXPECT_EQ(sizes[std::size_t(pieces) - 1], 98);
    EXPECT_EQ(sizes[std::size_t(pieces)], blockBytes - pieces * 98);   // the rest of the block, not more
    read();
    EXPECT_EQ(t.input.Requests.size(), 2u + ahead);
    EXPECT_EQ(sizes.back(), 98);
    t.rs.EndRead();
  }
}

TEST(TFastResampler, DcInputSettlesToItsLevel) {
  for (auto [inRate, outRate] : {std::pair{22050, 44100}, std::pair{48000, 44100}, std::pair{8000, 44100}}) {
    Resampler t(16, 2, inRate, PcmBytes(16, std::vector<std::int32_t>(std::size_t(inRate) * 2, 8192)),
                std::uint32_t(outRate));
    const auto out = PcmValues(16, ReadAll(t.rs));
    ASSERT_GT(out.size(), 4000u);
    EXPECT_LT(std::abs(out[0]), 8192 / 2) << "the filters start at rest";
    EXPECT_LT(std::abs(out[1]), 8192 / 2);
    for (std::size_t i = out.size() - 2000; i < out.size(); ++i) ASSERT_EQ(out[i], 8192) << i;
  }
}

TEST(TFastResampler, SizeOfAnUndeterminedInputStays) {
  for (std::int64_t size : {std::int64_t(-1), std::int64_t(-5), std::int64_t(0)}) {
    Resampler t(16, 1, 22050, Noise(4000, 2), 44100);
    t.input.Size = size;
    t.rs.BeginRead();
    EXPECT_EQ(t.rs.TotalBytes, size);
    t.rs.EndRead();
  }
  Resampler t(16, 1, 22050, Noise(4000, 2), 44100);
  t.input.Size = -1;
  EXPECT_EQ(ReadAll(t.rs).size(), 2u * 3999);   // all of it still comes: 2000 frames -> 3999
}

TEST(TFastResampler, Failures) {
  auto expectMessage = [](auto&& call, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  TFastResampler alone;
  alone.SetOutSampleRate(44100);
  expectMessage([&] { alone.GetBitsPerSample(); }, "Input is not assigned");
  expectMessage([&] { alone.GetChannels(); }, "Input is not assigned");
  expectMessage([&] { alone.GetSampleRate(); }, "Input is not assigned");
  expectMessage([&] { alone.BeginRead(); }, "Input is not assigned");
  EXPECT_TRUE(alone.EndOfData);
  alone.EndRead();

  Resampler closed(16, 1, 22050, Noise(100, 1), 44100);
  expectMessage([&] {
    std::uint8_t* data;
    std::int32_t bytes = 10;
    closed.rs.ReadData(data, bytes);
  }, "The Stream is not opened");

  struct Case {
    int bits, channels, rate;
    std::uint32_t outRate;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {16, 9, 22050, 44100, "Unsupported channel count: 9 (1 to 8 expected)"},
           {16, 0, 22050, 44100, "Unsupported channel count: 0 (1 to 8 expected)"},
           {12, 1, 22050, 44100, "Unsupported input sample width: 12 bits (8, 16, 24 or 32 expected)"},
           {16, 1, 4, 44100, "Unsupported sample rate: 4 Hz (at least 5 Hz expected)"},
           {16, 1, 22050, 4, "Unsupported sample rate: 4 Hz (at least 5 Hz expected)"},
           {16, 1, 22050, 0, "Unsupported sample rate: 0 Hz (at least 5 Hz expected)"},
           // A block is a fifth of a second: a header claiming gigahertz would need gigabytes.
           {16, 2, 800000, 44100, "Unsupported sample rate: 800000 Hz (at most 768000 Hz expected)"},
           {8, 1, 44100, 800000, "Unsupported sample rate: 800000 Hz (at most 768000 Hz expected)"}}) {
    Resampler t(c.bits, c.channels, c.rate, Noise(64, 1), c.outRate);
    expectMessage([&] { t.rs.BeginRead(); }, c.message);
    EXPECT_TRUE(t.rs.EndOfData);
    t.rs.EndRead();
    EXPECT_FALSE(t.input.Busy);
  }
  // Passing through holds no block, whatever the rate.
  Resampler same(16, 1, 1000000, Noise(64, 1), 1000000);
  EXPECT_NO_THROW(same.rs.BeginRead());
  same.rs.EndRead();
}

// A separate, plain rendering of the algorithm, block by block.
std::vector<std::uint8_t> Model(int bits, int channels, int inRate, int outRate,
                                const std::vector<std::uint8_t>& in) {
  using X = long double;
  const int bps = bits / 8, frameBytes = bps * channels;
  const std::int64_t inBlock = std::int64_t(inRate / 5) * frameBytes;
  const std::int64_t outBlock = std::int64_t(outRate / 5) * frameBytes;
  const float ratio = float(X(std::min(inBlock, outBlock)) / std::max(inBlock, outBlock));
  float a[5], b[4];
  DesignChebyshevFilter(4, float(ratio * 0.85L / 2), 5.0f, a, b);

  test::TReferenceCascade cascade({a[0], a[1], a[2], a[3], a[4]}, {b[0], b[1], b[2], b[3]}, channels);
  auto filter = [&](int c, float v) { return cascade.Filter(c, v); };

  std::vector<std::uint8_t> out;
  std::int64_t acc = 0;   // the repeat or pick counter runs on from block to block
  for (std::size_t pos = 0; pos < in.size(); pos += std::size_t(inBlock)) {
    const std::size_t n = std::min(in.size() - pos, std::size_t(inBlock));
    const int frames = int(n) / frameBytes;
    std::vector<float> f(n / std::size_t(bps));
    PcmToFloat(bps, in.data() + pos, f.data(), std::int32_t(f.size()));
    std::vector<float> result;
    if (outBlock > inBlock) {
      // Frame i is used while the position, advancing by inBlock per output, stays below it.
      for (int i = 0; i < frames;) {
        acc -= inBlock;
        for (int c = 0; c < channels; ++c) result.push_back(filter(c, f[std::size_t(i * channels + c)]));
        if (acc < 0) { ++i; acc += outBlock; }
      }
    } else {
      for (int g = 0; g < frames; ++g) {
        std::vector<float> frame;
        for (int c = 0; c < channels; ++c) frame.push_back(filter(c, f[std::size_t(g * channels + c)]));
        acc -= outBlock;
        if (acc < 0) {
          result.insert(result.end(), frame.begin(), frame.end());
          acc += inBlock;
        }
      }
    }
    std::vector<std::uint8_t> bytes(result.size() * std::size_t(bps));
    FloatToPcm(bps, result.data(), bytes.data(), std::int32_t(result.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const std::int64_t size = std::llrint(X(in.size()) * outBlock / inBlock);
  if (std::int64_t(out.size()) > size) out.resize(std::size_t(size));
  return out;
}

// The frequency of a sine from its rising zero crossings (each placed between its two samples),
// the period a least-squares line through their times, so that no single crossing's error counts.
double SineFrequency(const std::vector<std::int32_t>& samples, double rate, std::size_t from) {
  std::vector<double> crossings;
  for (std::size_t i = from + 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0)
      crossings.push_back(double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]));
  const double n = double(crossings.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t k = 0; k < crossings.size(); ++k) {
    sx += double(k);
    sy += crossings[k];
    sxx += double(k) * double(k);
    sxy += double(k) * crossings[k];
  }
  const double period = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return rate / period;
}

// Eight seconds of 1 kHz keep their pitch to 1e-5 at 44100 Hz, and the output falls short of
// its length by no more than the first block's lost frames. A counter that starts again in
// every block loses frames in each one: from 22050 Hz 1 in 8820, 1.1e-4 sharp.
TEST(TFastResampler, KeepsThePitch) {
  for (int rate : {8000, 11025, 16000, 22050, 32000, 48000}) {
    const int frames = 8 * rate;
    std::vector<std::int32_t> sine(std::size_t(frames), 0);
    for (int i = 0; i < frames; ++i) sine[std::size_t(i)] = std::int32_t(std::lrint(16000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    Resampler t(16, 1, rate, PcmBytes(16, sine), 44100);
    const auto out = PcmValues(16, ReadAll(t.rs));
    const double f = SineFrequency(out, 44100, 4410);   // after the filters' rise
    EXPECT_NEAR(f / 1000.0 - 1, 0.0, 1e-5) << rate << " Hz: " << f << " Hz";
    const std::int64_t size = std::llrint(double(frames) * 44100 / rate);
    EXPECT_LE(size - std::int64_t(out.size()), 5) << rate << " Hz: frames short of the length";
  }
}

// Loud and quiet passages, exact silence and clipping: sums of every dynamic range.
std::vector<std::int32_t> Programme(int frames, int channels, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double full = std::ldexp(1.0, bits - 1);
  std::vector<std::int32_t> out;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const int part = (i / 1500) % 4;
      const double level = part == 0 ? 0.9 : part == 1 ? 1e-3 : part == 2 ? 0.0 : 2.0;
      double v = level * (std::sin(i * 0.05 * (c + 1)) * 0.6 + 0.4 * noise(rng));
      v = std::clamp(v * full, -full, full - 1);
      out.push_back(std::int32_t(std::lrint(v)) + (bits == 8 ? 128 : 0));
    }
  return out;
}

TEST(TFastResampler, MatchesAPlainModelSampleForSample) {
  struct Case {
    int bits, channels, inRate, outRate;
  };
  for (const Case& c : std::vector<Case>{{16, 2, 8000, 11025},     // rising, m = 2
                                         {24, 1, 11025, 8000},     // falling
                                         {8, 2, 8000, 44100},      // rising, m = 6
                                         {32, 1, 48000, 44100}}) {
    const int frames = 2 * c.inRate / 5 + 777;   // two full blocks and a short one
    const auto in = PcmBytes(c.bits, Programme(frames, c.channels, c.bits, unsigned(c.inRate)));
    Resampler t(c.bits, c.channels, c.inRate, in, std::uint32_t(c.outRate));
    const auto want = Model(c.bits, c.channels, c.inRate, c.outRate, in);
    const auto got = ReadAll(t.rs, 16384);
    ASSERT_EQ(got.size(), want.size()) << c.inRate << " -> " << c.outRate;
    const auto g = PcmValues(c.bits, got), w = PcmValues(c.bits, want);
    for (std::size_t i = 0; i < g.size(); ++i)
      ASSERT_EQ(g[i], w[i]) << "sample " << i << ", " << c.inRate << " -> " << c.outRate;
    EXPECT_EQ(ReadAll(t.rs, 1000), got) << "a second cycle starts from rest again";
  }
}

// The default number of filter threads, on a thread allowed only so many processors: never
// more busy threads than processors (the reading thread takes a share when there is no
// processor to spare), none on one processor; a pair of channels filtered in one loop takes
// one thread, and by default pairs are made only where there would be fewer filter threads
// than channels. Rows needing more processors than the machine lets this process use are left
// out.
TEST(TFastResampler, DefaultFilterThreadsFollowTheProcessorsAllowed) {
  struct Case {
    int processors, channels, threads, threadsWithPairs;
  };
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  int tried = 0;
  for (const Case& c : std::vector<Case>{{1, 2, 0, 0}, {1, 1, 0, 0}, {2, 1, 1, 1}, {2, 2, 1, 1},
                                         {2, 3, 1, 1}, {3, 2, 2, 1}, {4, 2, 2, 1}, {3, 5, 2, 2},
                                         {3, 8, 2, 2}, {8, 8, 7, 4}, {9, 8, 8, 4}}) {
    if (c.processors > int(cpus.size())) continue;
    for (std::int32_t pairs : {0, 1, -1}) {
      ++tried;
      std::int32_t seen = -1;
      bool paired = false;
      std::thread([&] {
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int k = 0; k < c.processors; ++k) CPU_SET(cpus[std::size_t(k)], &few);
        if (sched_setaffinity(0, sizeof few, &few) != 0) return;
        Resampler t(16, c.channels, 44100, Noise(std::size_t(8820 * 2 * c.channels), 3), 22050);
        t.rs.SetPairChannels(pairs);
        t.rs.BeginRead();
        seen = t.rs.FilterThreadsOfCycle();
        paired = t.rs.PairsOfCycle();
        std::uint8_t* data = nullptr;
        std::int32_t bytes = 4096;
        t.rs.ReadData(data, bytes);   // the threads chosen run a round
        EXPECT_GT(bytes, 0);
        t.rs.EndRead();
      }).join();
      const bool pairsPay = pairs > 0 || (pairs < 0 && c.threads < c.channels);
      EXPECT_EQ(paired, pairsPay && c.channels > 1 && TChebyshevCascade::PairsInOneLoop())
          << c.processors << " processors, " << c.channels << " channels, pairs " << pairs;
      EXPECT_EQ(seen, paired ? c.threadsWithPairs : c.threads)
          << c.processors << " processors, " << c.channels << " channels, pairs " << pairs;
    }
  }
  EXPECT_GT(tried, 0);
}

// The filter threads change nothing: every width, one to eight channels, rates up and down,
// blocks full and short, against the plain model, with no thread, one, several and more than
// there are channels, channels filtered alone and in pairs; a cycle ended early (a block still
// being filtered) leaves nothing behind, and the next cycle starts from rest.
TEST(TFastResampler, FilterThreadsGiveTheModelsBytes) {
  struct Case {
    int bits, channels, inRate, outRate;
  };
  for (const Case& c : std::vector<Case>{{8, 1, 22050, 44100},
                                         {16, 2, 48000, 44100},
                                         {24, 3, 8000, 44100},
                                         {32, 5, 44100, 32000},
                                         {16, 8, 16000, 22050},
                                         {8, 7, 96000, 8000}}) {
    // Three rounds of the filter threads and a short one.
    const int frames = 3 * (c.inRate / 5) * int(TFastResampler::kBlocksPerRound) + 311;
    const auto in = PcmBytes(c.bits, Programme(frames, c.channels, c.bits, unsigned(c.channels)));
    const auto want = Model(c.bits, c.channels, c.inRate, c.outRate, in);
    for (std::int32_t pairs : {0, 1}) {
      for (std::int32_t threads : {0, 1, 2, 3, 8, -1}) {
        Resampler t(c.bits, c.channels, c.inRate, in, std::uint32_t(c.outRate));
        t.rs.SetFilterThreads(threads);
        t.rs.SetPairChannels(pairs);
        const auto got = ReadAll(t.rs, 7000);
        ASSERT_EQ(got.size(), want.size()) << c.inRate << " -> " << c.outRate << ", " << threads << " threads";
        EXPECT_TRUE(got == want) << c.inRate << " -> " << c.outRate << ", " << c.channels
                                 << " channels, " << threads << " threads, pairs " << pairs;
        t.rs.BeginRead();
        const int filters = t.rs.PairsOfCycle() ? (c.channels + 1) / 2 : c.channels;
        if (threads >= 0) {
          EXPECT_EQ(t.rs.FilterThreadsOfCycle(), std::min(threads, filters));
        }
        std::uint8_t* data = nullptr;
        std::int32_t bytes = 100;
        t.rs.ReadData(data, bytes);   // the next block is on its way now
        t.rs.EndRead();
        EXPECT_EQ(t.rs.FilterThreadsOfCycle(), 0);
        EXPECT_TRUE(ReadAll(t.rs, 7000) == want) << "a second cycle starts from rest again";
      }
    }
  }
}

// Where the processor filters two channels in one loop, channels 2k and 2k + 1 go through the
// filter in one call per block, with or without filter threads (an odd last channel alone);
// elsewhere, or with pairs turned off, no block goes so.
TEST(TFastResampler, PairsOfChannelsAreFilteredInOneCall) {
  for (int channels : {1, 2, 5}) {
    const int frames = 3 * 9600 * int(TFastResampler::kBlocksPerRound) + 311;
    const auto in = PcmBytes(16, Programme(frames, channels, 16, 9));
    for (std::int32_t pairs : {0, 1}) {
      for (std::int32_t threads : {0, 1, -1}) {
        Resampler t(16, channels, 48000, in, 44100);
        t.rs.SetFilterThreads(threads);
        t.rs.SetPairChannels(pairs);
        t.rs.BeginRead();
        const bool paired = pairs > 0 && channels > 1 && TChebyshevCascade::PairsInOneLoop();
        EXPECT_EQ(t.rs.PairsOfCycle(), paired);
        const int block = 9600 * (t.rs.FilterThreadsOfCycle() > 0 ? int(TFastResampler::kBlocksPerRound) : 1);
        std::int32_t bytes = 0;
        do {
          std::uint8_t* data = nullptr;
          bytes = 6000;
          t.rs.ReadData(data, bytes);
        } while (bytes > 0);
        // Every round has ended: the counts are the reading thread's to read.
        const int blocks = (frames + block - 1) / block;
        EXPECT_EQ(t.rs.Filter().PairedBlocks(), paired ? std::int64_t(blocks) * (channels / 2) : 0)
            << channels << " channels, " << threads << " threads, pairs " << pairs;
        t.rs.EndRead();
      }
    }
  }
}

// Two channels and one filter thread: the reading thread filters one channel (or, with the
// pair in one loop, none), and while a block (a round's fifths of a second) is filtered the
// one before is put out and the next laid out. Every length from none to several blocks
// (short last blocks, exactly one or two blocks) gives the model's bytes, and a read that
// fails part-way comes up as it was raised with no round left running.
TEST(TFastResampler, SharedRoundsGiveTheModelsBytesAtEveryLength) {
  const int fifths = int(TFastResampler::kBlocksPerRound);
  for (const auto& [inRate, outRate] : {std::pair{48000, 44100}, std::pair{22050, 44100}}) {
    const int block = inRate / 5 * fifths;
    for (int frames : {0, 1, block - 1, block, block + 1, 2 * block, 2 * block + 1, 3 * block,
                       5 * block - 7}) {
      const auto in = PcmBytes(16, Programme(frames, 2, 16, unsigned(frames)));
      const auto want = Model(16, 2, inRate, outRate, in);
      for (std::int32_t pairs : {0, 1}) {
        Resampler t(16, 2, inRate, in, std::uint32_t(outRate));
        t.rs.SetFilterThreads(1);
        t.rs.SetPairChannels(pairs);
        EXPECT_TRUE(ReadAll(t.rs, 5000) == want)
            << inRate << " -> " << outRate << ", " << frames << " frames, pairs " << pairs;
      }
    }
    Resampler failing(16, 2, inRate, PcmBytes(16, Programme(4 * block, 2, 16, 3)),
                      std::uint32_t(outRate));
    failing.input.FailAt = std::int64_t(2 * block + 100) * 4;
    failing.rs.SetFilterThreads(1);
    failing.rs.BeginRead();
    ASSERT_EQ(failing.rs.FilterThreadsOfCycle(), 1);
    std::int64_t delivered = 0;
    try {
      for (int reads = 0; reads < 1000; ++reads) {
        std::uint8_t* data = nullptr;
        std::int32_t bytes = 5000;
        failing.rs.ReadData(data, bytes);
        if (bytes == 0) break;
        delivered += bytes;
      }
      ADD_FAILURE() << "the failed read did not come up";
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), "read failed");
    }
    EXPECT_LE(delivered, std::int64_t(2) * (outRate / 5) * fifths * 4);   // only whole blocks before it
    failing.rs.EndRead();
    EXPECT_FALSE(failing.input.Busy);
  }
}

}  // namespace
}  // namespace marvok
