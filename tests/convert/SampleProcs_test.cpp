/*
 * Checks the sample conversions between PCM and float, the channel procedures, the accumulating
 * dot product, the GUID comparison and the Chebyshev filter design. Small wrappers push a single
 * value through a conversion and read the bytes back as an integer, so tables of inputs and
 * expected results can pin down rounding, clamping and NaN. A random test then runs whole arrays
 * against the same rules written out plainly, partly in extended precision. The widths round
 * differently, so an expected value for one cannot be carried over to another.
 */
#include "audio/convert/SampleProcs.h"

#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ground/LittleEndian.h"

namespace marvok {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The argument is a copy, so a conversion that rewrites its source touches only that copy. The
// preset 0xAA, 170, is no expected result in the table, so an output left unwritten would show.
std::int32_t ToPcm8(float v) {
  std::uint8_t out = 0xAA;
  FloatToPcm8(&v, &out, 1);
  return out;
}
std::int32_t ToPcm16(float v) {
  std::uint8_t out[2];
  FloatToPcm16(&v, out, 1);
  return le::I16(out);
}
std::int32_t ToPcm24(float v) {
  std::uint8_t out[3];
  FloatToPcm24(&v, out, 1);
  return le::I24(out);
}
std::int32_t ToPcm32(float v) {
  std::uint8_t out[4];
  FloatToPcm32(&v, out, 1);
  return le::I32(out);
}
// The in-place forms take a length in bytes, not in samples: 4 here is one float.
std::int32_t InPlace32(float v) {
  std::uint8_t buf[4];
  le::PutF32(buf, v);
  Float32ToPcm32InPlace(buf, 4);
  return le::I32(buf);
}
// An 8-byte element shrinks to a 4-byte result at the front of the buffer, so only the first four
// bytes are read back.
std::int32_t InPlace64(double v) {
  std::uint8_t buf[8];
  le::PutF64(buf, v);
  Float64ToPcm32InPlace(buf, 8);
  return le::I32(buf);
}

TEST(SampleProcs, PcmToFloatExamples) {
  const std::uint8_t pcm8[] = {0, 128, 255};
  float f[3];
  Pcm8ToFloat(pcm8, f, 3);
  EXPECT_EQ(f[0], -1.0f);
  // The bits are compared because -0.0 would also equal 0.0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f[1]), 0u);   // +0.0 exactly
  // (255 - 128) / 128 = 0.9921875: the positive side never quite reaches 1.
  EXPECT_EQ(f[2], 0.9921875f);

  std::uint8_t pcm16[4];
  le::PutI16(pcm16, -32768);
  le::PutI16(pcm16 + 2, 32767);
  Pcm16ToFloat(pcm16, f, 2);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], 0.999969482421875f);

  // Three little-endian samples: 128, the minimum -8388608, and -1.
  const std::uint8_t pcm24[] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF};
  Pcm24ToFloat(pcm24, f, 3);
  EXPECT_EQ(f[0], 128 * 0x1p-23f);
  EXPECT_EQ(f[1], -1.0f);
  EXPECT_EQ(f[2], -0x1p-23f);

  std::uint8_t pcm32[12];
  le::PutI32(pcm32, std::numeric_limits<std::int32_t>::min());
  le::PutI32(pcm32 + 4, std::numeric_limits<std::int32_t>::max());
  // Floats just below 2^31 lie 128 apart, so the neighbours are 2147483520 and 2147483648 with the
  // tie at 2147483584. This value is one less than the tie.
  le::PutI32(pcm32 + 8, 0x7FFFFFBF);   // just below a tie: must round down
  Pcm32ToFloat(pcm32, f, 3);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], 1.0f);               // 2^31 - 1 rounds to 2^31 in single precision
  EXPECT_EQ(f[2], 0x1.fffffep-1f);
}

struct Case {
  float in;
  std::int32_t out;
};

TEST(SampleProcs, FloatToPcmRoundingAndClamps) {
  // The 8-bit rule is floor((v + 1) * 128), summed in extended precision. A tiny negative such as
  // -2^-60 still pulls the sum below 1 and gives 127, while -2^-66 is lost in the sum and gives
  // 128. NaN goes to the bottom.
  for (auto [v, want] : std::vector<Case>{{0.0f, 128}, {0.5f, 192}, {-0.5f, 64},
                                          {-0.000000001f, 127}, {-0x1p-60f, 127}, {-0x1p-66f, 128},
                                          {1.0f, 255}, {7.0f, 255},
                                          {kInf, 255}, {-1.0f, 0}, {-3.0f, 0}, {-kInf, 0},
                                          {kNaN, 0}, {0.99999994f, 255}, {-0.99999994f, 0}})
    EXPECT_EQ(ToPcm8(v), want) << "8-bit " << v;

  // 16 bits scales by 32767 and rounds to nearest, ties to even: 0.5 gives 16383.5 and so 16384.
  // The scale is symmetric, so -32768 never comes out.
  for (auto [v, want] : std::vector<Case>{{1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16384},
                                          {1.5f, 32767}, {-1.5f, -32767}, {kInf, 32767},
                                          {-kInf, -32767}, {kNaN, -32767}, {-0.5f, -16384}})
    EXPECT_EQ(ToPcm16(v), want) << "16-bit " << v;

  // 24 bits rounds down instead: 0.5 gives 4194303.5 and so 4194303, and the smallest negative
  // value becomes -1.
  for (auto [v, want] : std::vector<Case>{{1.0f, 8388607}, {-1.0f, -8388607},
                                          {0.5f, 4194303}, {kNaN, -8388607},
                                          {-0.5f, -4194304}, {-1e-30f, -1}, {2.0f, 8388607}})
    EXPECT_EQ(ToPcm24(v), want) << "24-bit " << v;

  // 32 bits rounds the product to single precision first, then to the nearest integer. 0.5
  // therefore gives 1073741824, and 1.0 reaches 2^31 and has to be capped at 2147483647.
  for (auto [v, want] : std::vector<Case>{{1.0f, 2147483647}, {-1.0f, -2147483647 - 1},
                                          {0.5f, 1073741824}, {0.99999994f, 2147483520},
                                          {kNaN, -2147483647 - 1}, {9.0f, 2147483647},
                                          {0x1p-32f, 0}, {0x1.8p-31f, 2}, {-0x1.8p-31f, -2}})
    EXPECT_EQ(ToPcm32(v), want) << "32-bit " << v;
}

TEST(SampleProcs, FloatToPcm24WritesLittleEndianBytes) {
  float v[] = {1.0f, -1.0f};
  std::uint8_t out[6];
  FloatToPcm24(v, out, 2);
  const std::uint8_t want[] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80};
  EXPECT_EQ(0, std::memcmp(out, want, 6));
}

// The 16-bit form clamps in the caller's buffer, with NaN becoming -1, so a caller that still
// needs the original floats must keep a copy.
TEST(SampleProcs, ClampPassRewritesTheSource) {
  float v[] = {1.5f, -2.0f, kNaN, kInf, 0.25f, -1.0f};
  std::uint8_t out[12];
  FloatToPcm16(v, out, 6);
  const float want[] = {1.0f, -1.0f, -1.0f, 1.0f, 0.25f, -1.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], want[i]) << i;

  float w[] = {3.0f};
  std::uint8_t b[1];
  FloatToPcm8(w, b, 1);   // the 8-bit form has no clamp pass
  EXPECT_EQ(w[0], 3.0f);
}

// Unlike FloatToPcm32, the in-place form rounds down from the unrounded product: 0.5 gives
// 1073741823 here and 1073741824 there.
TEST(SampleProcs, FloatWavToPcm32InPlace) {
  for (auto [v, want] : std::vector<Case>{{1.0f, 2147483647}, {-1.0f, -2147483647 - 1},
                                          {-0.5f, -1073741824}, {0.5f, 1073741823},
                                          {kNaN, -2147483647 - 1}, {kInf, 2147483647},
                                          {0x1p-140f, 0}, {-0x1p-140f, -1},
                                          {0.99999994f, 2147483519}})
    EXPECT_EQ(InPlace32(v), want) << v;
  EXPECT_EQ(InPlace64(0.5), 1073741823);
  EXPECT_EQ(InPlace64(-1.0), -2147483647 - 1);
  EXPECT_EQ(InPlace64(std::nan("")), -2147483647 - 1);

  std::uint8_t seven[7] = {};
  le::PutF32(seven, 1.0f);
  seven[4] = 0x5A;
  Float32ToPcm32InPlace(seven, 7);   // one element; the partial one is left alone
  EXPECT_EQ(le::I32(seven), 2147483647);
  EXPECT_EQ(seven[4], 0x5A);

  // The results are packed: the second one starts at byte 4, inside the space of the first double,
  // so elements have to be converted from front to back.
  std::uint8_t two[16];
  le::PutF64(two, -1.0);
  le::PutF64(two + 8, 0.25);
  Float64ToPcm32InPlace(two, 16);
  EXPECT_EQ(le::I32(two), -2147483647 - 1);
  EXPECT_EQ(le::I32(two + 4), 536870911);
}

// The vectorisable forms above are checked against the plain rules, written here with the
// library's rounding functions, over random values and random bit patterns.
TEST(SampleProcs, ConversionsMatchThePlainRulesOnRandomData) {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<float> near(-1.25f, 1.25f);
  std::vector<float> values;
  for (int i = 0; i < 60000; ++i) values.push_back(near(rng));
  // Random bit patterns reach what the narrow range cannot: huge values, subnormals, infinities
  // and NaNs.
  for (int i = 0; i < 60000; ++i) values.push_back(std::bit_cast<float>(std::uint32_t(rng())));
  // Powers of two and their 1.5 multiples hit exact ties and the smallest representable
  // magnitudes.
  for (int e = -150; e <= 2; ++e)
    for (float s : {1.0f, -1.0f, 1.5f, -1.5f})
      values.push_back(std::ldexp(s, e));

  // NaN fails both comparisons and ends at -1, as the conversions require.
  auto clamp = [](float v) { return std::fabs(v) < 1.0f ? v : (v >= 1.0f ? 1.0f : -1.0f); };
  const auto n = static_cast<std::int32_t>(values.size());
  // The conversions may overwrite their source, so the work array is refilled before each one and
  // the expected values are computed from the untouched originals.
  std::vector<float> work = values;
  std::vector<std::uint8_t> out(4 * values.size());

  FloatToPcm8(work.data(), out.data(), n);
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = values[i];
    const int want = v >= 1.0f ? 255 : !(v > -1.0f) ? 0
                                      : int(std::floor((static_cast<long double>(v) + 1) * 128));
    ASSERT_EQ(out[i], want) << v;
  }
  work = values;
  FloatToPcm16(work.data(), out.data(), n);
  for (std::int32_t i = 0; i < n; ++i) {
    const float p = clamp(values[i]) * 32767.0f;
    ASSERT_EQ(le::I16(&out[2 * i]), std::nearbyint(p)) << values[i];
    // Comparing bits also makes sure that the clamp pass keeps the sign of -0.0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(work[i]), std::bit_cast<std::uint32_t>(clamp(values[i])));
  }
  work = values;
  FloatToPcm24(work.data(), out.data(), n);
  for (std::int32_t i = 0; i < n; ++i) {
    const float p = clamp(values[i]) * 8388607.0f;
    ASSERT_EQ(le::I24(&out[3 * i]), std::floor(p)) << values[i];
  }
  work = values;
  FloatToPcm32(work.data(), out.data(), n);
  for (std::int32_t i = 0; i < n; ++i) {
    // The single-precision product with the exact integer 2147483647.
    const auto p = static_cast<float>(static_cast<long double>(clamp(values[i])) * 2147483647.0L);
    // The rounded product can be 2^31, one more than a 32-bit integer holds, hence the cap.
    const long double want = std::min(std::nearbyint(static_cast<long double>(p)), 2147483647.0L);
    ASSERT_EQ(le::I32(&out[4 * i]), want) << values[i];
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = values[i];
    const long double want = v >= 1.0f ? 2147483647.0L : !(v > -1.0f) ? -2147483648.0L
                                      : std::floor(static_cast<long double>(v) * 2147483647.0L);
    ASSERT_EQ(InPlace32(v), want) << v;
  }

  std::vector<std::uint8_t> ints(4 * 4096);
  for (auto& b : ints) b = std::uint8_t(rng());
  std::vector<float> f(4096);
  Pcm32ToFloat(ints.data(), f.data(), 4096);
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(f[i], static_cast<float>(static_cast<long double>(le::I32(&ints[4 * i])) / 2147483648.0L));
  Pcm24ToFloat(ints.data(), f.data(), 4096);
  for (int i = 0; i < 4096; ++i) {
    // The upper two bytes carry the sign and the lowest is unsigned: 01 00 80 gives -32768 * 256 +
    // 1 = -8388607.
    const std::int32_t s = le::I16(&ints[3 * i + 1]) * 256 + ints[3 * i];
    ASSERT_EQ(f[i], s / 8388608.0f);
  }
}

TEST(SampleProcs, ChannelProcedures) {
  // The count is in frames, and the averages land at the front of the same buffer: (1.0 + 0.5) / 2
  // = 0.75.
  float stereo[] = {1.0f, 0.5f, -0.25f, 0.75f};
  StereoToMono(stereo, 2);
  EXPECT_EQ(stereo[0], 0.75f);
  EXPECT_EQ(stereo[1], 0.25f);

  float mono[] = {0.1f, -0.2f, 0.3f, 99.0f, 99.0f, 99.0f};
  // The buffer must have room for twice the count. Plain copying from the front would overwrite
  // -0.2 before it was read.
  MonoToStereo(mono, 3);
  const float want[] = {0.1f, 0.1f, -0.2f, -0.2f, 0.3f, 0.3f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mono[i], want[i]) << i;

  // Long enough for the chunked path and its tail.
  std::vector<float> frames(2 * 37);
  // Small integers scaled by powers of two are exact in binary, so the averages can be compared
  // without a tolerance.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = std::ldexp(float(i % 7) - 3.0f, -int(i % 5));
  std::vector<float> mixed = frames;
  StereoToMono(mixed.data(), 37);
  for (std::size_t i = 0; i < 37; ++i) ASSERT_EQ(mixed[i], (frames[2 * i] + frames[2 * i + 1]) / 2) << i;

  float untouched[] = {0.5f, 0.25f};
  // A count of zero or below must leave the buffer alone.
  StereoToMono(untouched, 0);
  MonoToStereo(untouched, -1);
  EXPECT_EQ(untouched[0], 0.5f);
  EXPECT_EQ(untouched[1], 0.25f);
}

TEST(SampleProcs, DotAccumulateKeepsTheSumExtended) {
  // In single precision 1 + 2^-30 - 1 loses the small term; the extended sum keeps it.
  const float x[] = {1.0f, 0x1p-30f, -1.0f};
  const float c[] = {1.0f, 1.0f, 1.0f};
  float acc = 0.0f;
  DotAccumulate(x, c, acc, 3);
  EXPECT_EQ(acc, 0x1p-30f);
  // The sum is added to what acc already holds: a count of 0 leaves 2, and one product of 1 * 1
  // makes it 3.
  acc = 2.0f;
  DotAccumulate(x, c, acc, 0);
  EXPECT_EQ(acc, 2.0f);
  DotAccumulate(x, c, acc, 1);
  EXPECT_EQ(acc, 3.0f);
}

TEST(SampleProcs, GuidsEqualComparesAllSixteenBytes) {
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = std::uint8_t(i * 17);
  const TGuid a = GuidFromBytes(bytes);
  // The bytes are 00, 11, 22, 33 and so on, and the first fields are read as little-endian, which
  // gives 0x33221100 and 0x5544.
  EXPECT_EQ(a.Data1, 0x33221100u);
  EXPECT_EQ(a.Data2, 0x5544u);
  EXPECT_TRUE(GuidsEqual(a, GuidFromBytes(bytes)));
  // One flipped bit in each of four different parts of the GUID must be enough to make it unequal.
  for (int i : {0, 4, 6, 15}) {
    std::uint8_t other[16];
    std::memcpy(other, bytes, 16);
    other[i] ^= 1;
    EXPECT_FALSE(GuidsEqual(a, GuidFromBytes(other))) << i;
  }
}

TEST(SampleProcs, ChebyshevDesignForHalfRate) {
  float a[5], b[4];
  DesignChebyshevFilter(4, 0.2125f, 5.0f, a, b);
  const float wantA[] = {0.0320f, 0.1279f, 0.1919f, 0.1279f, 0.0320f};
  const float wantB[] = {1.3829f, -1.4614f, 0.7876f, -0.2208f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(a[i], wantA[i], 1e-4) << i;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], wantB[i], 1e-4) << i;

  // Unit gain at zero frequency, and about 0.744 of it at the cutoff.
  double sa = 0, sb = 0;
  for (float v : a) sa += v;
  for (float v : b) sb += v;
  // The feedback coefficients are added in the filter, so the denominator is 1 minus their sum:
  // about 0.5117 / (1 - 0.4882) = 1.
  EXPECT_NEAR(sa / (1 - sb), 1.0, 1e-5);
  const double w = 2 * M_PI * 0.2125;
  // The frequency response at the cutoff: a[k] belongs to a delay of k samples, b[k] to a delay of
  // k + 1, since feedback starts from the previous output.
  std::complex<double> num = 0, den = 1;
  for (int k = 0; k < 5; ++k) num += double(a[k]) * std::polar(1.0, -w * k);
  for (int k = 0; k < 4; ++k) den -= double(b[k]) * std::polar(1.0, -w * (k + 1));
  EXPECT_NEAR(std::abs(num / den), 0.744, 0.01);
}

}  // namespace
}  // namespace marvok
