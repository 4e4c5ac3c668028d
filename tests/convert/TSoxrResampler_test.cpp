#include "audio/convert/TSoxrResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/convert/FixedInput.h"
#include "tests/support/ReadAll.h"
#include "tests/support/SineFit.h"

namespace marvok {
namespace {

using test::PcmBytes;
using test::PcmValues;
using test::ReadAll;
using test::TFit;
using test::FitSine;
using test::TFixedInput;

struct Resampler {
  TFixedInput input;
  TSoxrResampler rs;
  Resampler(int bits, int channels, int rate, std::vector<std::uint8_t> bytes, std::uint32_t outRate)
      : input(bits, channels, rate, std::move(bytes)) {
    rs.SetInput(&input);
    rs.SetOutSampleRate(outRate);
  }
};

// `frames` frames of a sine of `hz` at `rate` (channel c at hz × (c + 1)), peak `level` of
// full scale, in integers of `bits` bits.
std::vector<std::int32_t> Sine(int frames, int channels, int bits, double rate, double hz, double level) {
  const double full = std::ldexp(1.0, bits - 1);
  std::vector<std::int32_t> out;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out.push_back(std::int32_t(std::lrint(level * full * std::sin(2 * M_PI * hz * (c + 1) * i / rate))) +
                    (bits == 8 ? 128 : 0));
  return out;
}

// A 1 kHz sine at -1 dBFS from every usual rate to 44100 Hz: the rest (images, aliases,
// noise) at least 85 dB below it, in phase with the input (the filter's delay cut), and
// exactly round(frames × 44100 / rate) frames long. The built-in resampler gives 23-38 dB.
TEST(TSoxrResampler, CleanInPhaseAndExactlyLong) {
  struct Case {
    int rate, channels, bits;
  };
  for (const Case& c : std::vector<Case>{{8000, 1, 16},
                                         {11025, 1, 16},
                                         {16000, 2, 16},
                                         {22050, 1, 16},
                                         {32000, 1, 24},
                                         {48000, 2, 16},
                                         {96000, 1, 32}}) {
    const int frames = 2 * c.rate + 7;   // a part of an output frame at the end
    const double level = std::pow(10.0, -1.0 / 20);
    Resampler t(c.bits, c.channels, c.rate, PcmBytes(c.bits, Sine(frames, c.channels, c.bits, c.rate, 1000, level)),
                44100);
    const auto out = PcmValues(c.bits, ReadAll(t.rs, 5000));
    const std::int64_t want = std::llround(double(frames) * 44100 / c.rate);
    ASSERT_EQ(std::int64_t(out.size()), want * c.channels) << c.rate << " Hz";
    EXPECT_EQ(t.rs.TotalBytes, want * c.channels * (c.bits / 8)) << c.rate << " Hz";
    for (int ch = 0; ch < c.channels; ++ch) {
      // Away from the start and the end, where the sine itself starts and stops.
      const TFit fit = FitSine(out, c.channels, ch, 44100, 1000.0 * (ch + 1), 4410, std::size_t(want) - 4410);
      EXPECT_GE(fit.SinadDb, 85) << c.rate << " Hz, channel " << ch;
      EXPECT_NEAR(fit.Phase, 0, 0.01) << c.rate << " Hz, channel " << ch << ": out of phase";
    }
  }
}

// Lengths around the block (a fifth of a second) and the filter's delay, down and up, all come
// out exactly as long as the ratio says, halves rounded up.
TEST(TSoxrResampler, EveryLengthIsExact) {
  for (auto [inRate, outRate] : {std::pair{48000, 44100}, std::pair{8000, 44100}, std::pair{44100, 8000}}) {
    const int block = inRate / 5;
    for (int frames : {1, 2, 7, 100, block - 1, block, block + 1, 3 * block + 5}) {
      Resampler t(16, 1, inRate, PcmBytes(16, Sine(frames, 1, 16, inRate, 440, 0.5)), std::uint32_t(outRate));
      const std::size_t got = ReadAll(t.rs, 3000).size() / 2;
      EXPECT_EQ(std::int64_t(got), (2 * std::int64_t(frames) * outRate + inRate) / (2 * inRate))
          << inRate << " -> " << outRate << ", " << frames << " frames";
    }
  }
}

TEST(TSoxrResampler, PassesThroughAtTheSameRate) {
  std::mt19937 rng(4);
  std::vector<std::uint8_t> bytes(30001 * 4);
  for (auto& b : bytes) b = std::uint8_t(rng());
  Resampler t(16, 2, 44100, bytes, 44100);
  t.rs.BeginRead();
  EXPECT_TRUE(t.rs.PassThrough());
  EXPECT_EQ(t.rs.TotalBytes, std::int64_t(bytes.size()));
  t.rs.EndRead();
  EXPECT_EQ(ReadAll(t.rs, 1000), bytes);
}

// A second cycle starts afresh: the same input gives the same bytes. An input whose length is
// not known gives all it has, to the ratio's length.
TEST(TSoxrResampler, CyclesStartAfreshAndAnUnknownLengthStays) {
  Resampler t(16, 2, 22050, PcmBytes(16, Sine(22050, 2, 16, 22050, 500, 0.8)), 48000);
  const auto first = ReadAll(t.rs, 4096);
  EXPECT_EQ(first.size(), std::size_t(48000 * 4));
  EXPECT_EQ(ReadAll(t.rs, 777), first);
  t.input.Size = -1;
  t.input.Exact = false;
  t.rs.BeginRead();
  EXPECT_EQ(t.rs.TotalBytes, -1);
  t.rs.EndRead();
  EXPECT_EQ(ReadAll(t.rs, 4096), first);
}

TEST(TSoxrResampler, Failures) {
  auto expectMessage = [](auto&& call, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  TSoxrResampler alone;
  alone.SetOutSampleRate(44100);
  expectMessage([&] { alone.GetChannels(); }, "Input is not assigned");
  expectMessage([&] { alone.GetSampleRate(); }, "Input is not assigned");
  expectMessage([&] { alone.BeginRead(); }, "Input is not assigned");

  Resampler closed(16, 1, 22050, PcmBytes(16, Sine(100, 1, 16, 22050, 440, 0.5)), 44100);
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
           {12, 1, 22050, 44100, "Unsupported input sample width: 12 bits (8, 16, 24 or 32 expected)"},
           {16, 1, 4, 44100, "Unsupported sample rate: 4 Hz (at least 5 Hz expected)"},
           {16, 1, 22050, 0, "Unsupported sample rate: 0 Hz (at least 5 Hz expected)"},
           {16, 2, 800000, 44100, "Unsupported sample rate: 800000 Hz (at most 768000 Hz expected)"}}) {
    Resampler t(c.bits, c.channels, c.rate, std::vector<std::uint8_t>(64), c.outRate);
    expectMessage([&] { t.rs.BeginRead(); }, c.message);
    t.rs.EndRead();
    EXPECT_FALSE(t.input.Busy);
  }
  // A read that fails comes up as it was raised.
  Resampler failing(16, 1, 48000, PcmBytes(16, Sine(48000, 1, 16, 48000, 440, 0.5)), 44100);
  failing.input.FailAt = 30000;
  expectMessage([&] { ReadAll(failing.rs); }, "read failed");
  EXPECT_FALSE(failing.input.Busy);
}

}  // namespace
}  // namespace marvok
