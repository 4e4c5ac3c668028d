// The sample arithmetic of the normalising tool: peak scan, gain choice, rounding, clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ground/LittleEndian.h"
#include "tools/normalize/SampleLevels.h"
#include "tools/normalize/TLoudnessMeter.h"

namespace marvok {
namespace {

std::vector<std::uint8_t> Encode(int bits, const std::vector<std::int32_t>& samples) {
  const std::size_t width = std::size_t(bits / 8);
  std::vector<std::uint8_t> bytes(samples.size() * width);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint8_t* p = bytes.data() + i * width;
    switch (bits) {
      case 8: p[0] = std::uint8_t(samples[i] + 128); break;
      case 16: le::PutI16(p, std::int16_t(samples[i])); break;
      case 24: le::PutI24(p, samples[i]); break;
      default: le::PutI32(p, samples[i]); break;
    }
  }
  return bytes;
}

std::vector<std::int32_t> Decode(int bits, const std::vector<std::uint8_t>& bytes) {
  const std::size_t width = std::size_t(bits / 8);
  std::vector<std::int32_t> samples(bytes.size() / width);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint8_t* p = bytes.data() + i * width;
    switch (bits) {
      case 8: samples[i] = std::int32_t(p[0]) - 128; break;
      case 16: samples[i] = le::I16(p); break;
      case 24: samples[i] = le::I24(p); break;
      default: samples[i] = le::I32(p); break;
    }
  }
  return samples;
}

TEST(NormalizeLevels, ScanFindsBothExtremesOfEveryWidth) {
  struct TCase { int Bits; std::vector<std::int32_t> Samples; std::int64_t High, Low; };
  const TCase cases[] = {
      {8, {0, 5, -128, 127, -3}, 127, -128},
      {8, {-1, -7, -2}, 0, -7},                        // no positive sample
      {16, {12, -32768, 300, -4}, 300, -32768},
      {16, {0, 0, 0}, 0, 0},
      {24, {8388607, -5, -8388608}, 8388607, -8388608},
      {24, {-70000, 65536, -1}, 65536, -70000},        // sign of the third byte
      {32, {2147483647, -2147483647 - 1, 9}, 2147483647, -2147483648LL},
      {32, {100000, -99999}, 100000, -99999},
  };
  for (const TCase& c : cases) {
    TPeak peak;
    ScanPeak(Encode(c.Bits, c.Samples), c.Bits, peak);
    EXPECT_EQ(peak.MaxPositive, c.High) << c.Bits << " bits";
    EXPECT_EQ(peak.MinNegative, c.Low) << c.Bits << " bits";
  }
}

TEST(NormalizeLevels, PeakGainBringsTheLargerSideToItsLimit) {
  struct TCase { int Bits; TPeak Peak; double Fraction, Gain; };
  const TCase cases[] = {
      {16, {16384, -100}, 1.0, 32767.0 / 16384},     // positive side decides
      {16, {100, -16384}, 1.0, 2.0},                 // negative side may reach -32768
      {16, {32767, -32768}, 1.0, 1.0},               // at full scale: exactly 1
      {16, {32767, 0}, 0.5, 0.5},
      {8, {0, -64}, 1.0, 2.0},
      {8, {127, -1}, 1.0, 1.0},
      {24, {4194304, -4194304}, 1.0, 8388607.0 / 4194304},
      {32, {0, -1073741824}, 1.0, 2.0},
      {16, {0, 0}, 1.0, 0.0},                        // silent: no gain to find
  };
  for (const TCase& c : cases) EXPECT_DOUBLE_EQ(PeakGain(c.Peak, c.Bits, c.Fraction), c.Gain) << c.Bits << " bits";
  EXPECT_DOUBLE_EQ(PeakFraction({32767, -10}, 16), 1.0);
  EXPECT_DOUBLE_EQ(PeakFraction({10, -16384}, 16), 0.5);
}

TEST(NormalizeLevels, GainRoundsToNearestWithTiesToEven) {
  struct TCase { double Gain; std::vector<std::int32_t> In, Out; };
  const TCase cases[] = {
      {0.5, {1, 3, 5, 7, -1, -3, -5}, {0, 2, 2, 4, 0, -2, -2}},
      {1.5, {1, 3, -1, -3, 60}, {2, 4, -2, -4, 90}},
      {1.25, {1, 2, 3, -2}, {1, 2, 4, -2}},          // 1.25 2.5 3.75 -2.5
  };
  for (int bits : {8, 16, 24, 32}) {
    for (const TCase& c : cases) {
      auto bytes = Encode(bits, c.In);
      ApplyGain(bytes, bits, c.Gain);
      EXPECT_EQ(Decode(bits, bytes), c.Out) << bits << " bits, gain " << c.Gain;
    }
  }
}

// Long blocks of 8 and 16-bit samples take their results from a table: every value, at gains
// that round up, down, to even and clip, gives what the product rounded and clamped gives.
TEST(NormalizeLevels, EveryEightAndSixteenBitValueScalesAsThePlainForm) {
  for (int bits : {8, 16}) {
    const std::int32_t high = std::int32_t(PositiveFullScale(bits)), low = std::int32_t(NegativeFullScale(bits));
    std::vector<std::int32_t> samples;
    for (int round = 0; round < 3; ++round)   // long enough for the table
      for (std::int32_t v = low; v <= high; ++v) samples.push_back(round == 1 ? high - (v - low) : v);
    for (double gain : {0.5, 1.25, 1.0004, 2.0, 3.7, 1e-4, 0.0}) {
      auto bytes = Encode(bits, samples);
      ApplyGain(bytes, bits, gain);
      const std::vector<std::int32_t> got = Decode(bits, bytes);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const double plain = std::clamp(RoundHalfEven(double(samples[i]) * gain), double(low), double(high));
        if (got[i] != std::int32_t(plain) && wrong++ < 3)
          ADD_FAILURE() << bits << " bits, gain " << gain << ": " << samples[i] << " gave " << got[i];
      }
      EXPECT_EQ(wrong, 0u) << bits << " bits, gain " << gain;
    }
  }
}

TEST(NormalizeLevels, ClipGuardHoldsEachWidthInsideItsRange) {
  for (int bits : {8, 16, 24, 32}) {
    const std::int32_t high = std::int32_t(PositiveFullScale(bits));
    const std::int32_t low = std::int32_t(NegativeFullScale(bits));
    auto bytes = Encode(bits, {high, low, high / 2 + 1, low / 2 - 1, 1});
    ApplyGain(bytes, bits, 2.0);
    EXPECT_EQ(Decode(bits, bytes), (std::vector<std::int32_t>{high, low, high, low, 2})) << bits << " bits";
  }
}

TEST(NormalizeLevels, ScaledPeakOfLargeWidthsIsExact) {
  // 32-bit samples need the full double mantissa: a float gain path would miss these.
  auto bytes = Encode(32, {1073741823, -1073741825});
  ApplyGain(bytes, 32, 2.0);
  EXPECT_EQ(Decode(32, bytes), (std::vector<std::int32_t>{2147483646, -2147483647 - 1}));
  bytes = Encode(24, {3000001});
  ApplyGain(bytes, 24, 8388607.0 / 3000001);
  EXPECT_EQ(Decode(24, bytes), (std::vector<std::int32_t>{8388607}));
}

TEST(NormalizeLevels, GainChangesNothingOnlyWhenTheExtremesStay) {
  EXPECT_TRUE(GainChangesNothing({32767, -32768}, 1.0));
  EXPECT_TRUE(GainChangesNothing({1000, -1000}, 1.0004));    // 1000.4 still rounds to 1000
  EXPECT_FALSE(GainChangesNothing({1000, -1000}, 1.0006));
  EXPECT_FALSE(GainChangesNothing({10, -30000}, 1.0001));   // only the negative side moves
}

TEST(NormalizeLevels, LoudnessOfTheReferenceToneInEveryWidth) {
  // A stereo 1 kHz sine with its peak at -20 dBFS measures -20 LUFS by the definition of
  // the scale; each width must be widened to the meter without a change of level.
  const double amplitude = std::pow(10.0, -20 / 20.0);
  for (int bits : {8, 16, 24, 32}) {
    const double full = double(PositiveFullScale(bits)) + 1;
    std::vector<std::int32_t> samples;
    for (int i = 0; i < 48000 * 2; ++i) {
      const auto s = std::int32_t(std::lround(amplitude * full * std::sin(2 * M_PI * 1000 * i / 48000.0)));
      samples.push_back(s);
      samples.push_back(s);
    }
    TLoudnessMeter meter(2, 48000, bits);
    const auto bytes = Encode(bits, samples);
    meter.AddFrames(std::span(bytes).first(bytes.size() / 2));   // fed in two blocks
    meter.AddFrames(std::span(bytes).subspan(bytes.size() / 2));
    EXPECT_NEAR(meter.Integrated(), -20.0, bits == 8 ? 0.15 : 0.05) << bits << " bits";
  }
}

}  // namespace
}  // namespace marvok
