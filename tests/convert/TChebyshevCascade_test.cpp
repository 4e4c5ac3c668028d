#include "audio/convert/TChebyshevCascade.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "tests/convert/ReferenceFilter.h"

namespace marvok {
namespace {

// Signals that stress the shortcut: full-scale alternation (the filter's zeros at half the
// rate cancel the feed-forward sum almost completely), tiny and subnormal values, exact
// zeros, and noise over a wide dynamic range.
std::vector<float> HardSignal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-140, 0);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch ((i / 200) % 5) {
      case 0: v[i] = (i % 2 ? 1.0f : -1.0f) * 0.75f; break;
      case 1: v[i] = std::ldexp(unit(rng), exponent(rng)); break;
      case 2: v[i] = 0.0f; break;
      case 3: v[i] = unit(rng); break;
      default: v[i] = std::ldexp(1.0f, -149) * float(i % 3); break;
    }
  }
  return v;
}

TEST(TChebyshevCascade, EqualsTheExtendedFormBitForBit) {
  for (float cutoff : {0.2125f, 0.0396f, 0.3907f}) {
    TChebyshevCascade cascade;
    cascade.Design(cutoff, 3);
    test::TReferenceCascade reference(cascade.FeedForward(), cascade.FeedBack(), 3);
    const auto signal = HardSignal(6000, unsigned(cutoff * 1e4f));
    // Blocks of every small size (below and around the vector loop's ramps), then large ones;
    // three channels, each through its own calls.
    std::vector<std::int32_t> blocks;
    for (std::int32_t k = 1; k <= 20; ++k) blocks.push_back(k);
    while (true) {
      std::int32_t used = 0;
      for (auto b : blocks) used += b;
      if (used + 997 > std::int32_t(signal.size())) break;
      blocks.push_back(997);
    }
    std::size_t pos = 0;
    for (std::int32_t k : blocks) {
      std::vector<float> in0(signal.begin() + long(pos), signal.begin() + long(pos) + k), in1(in0), in2(in0);
      for (auto& v : in1) v = -v * 0.5f;
      for (auto& v : in2) v = v * 1e-20f;
      std::vector<float> out0(static_cast<std::size_t>(k)), out1(out0), out2(out0);
      cascade.Filter(0, in0.data(), out0.data(), k);
      cascade.Filter(1, in1.data(), out1.data(), k);
      cascade.Filter(2, in2.data(), out2.data(), k);
      for (std::int32_t j = 0; j < k; ++j) {
        const float w0 = reference.Filter(0, in0[std::size_t(j)]);
        const float w1 = reference.Filter(1, in1[std::size_t(j)]);
        const float w2 = reference.Filter(2, in2[std::size_t(j)]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out0[std::size_t(j)]), std::bit_cast<std::uint32_t>(w0))
            << "cutoff " << cutoff << " sample " << pos + std::size_t(j);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out1[std::size_t(j)]), std::bit_cast<std::uint32_t>(w1))
            << "cutoff " << cutoff << " sample " << pos + std::size_t(j);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out2[std::size_t(j)]), std::bit_cast<std::uint32_t>(w2))
            << "cutoff " << cutoff << " sample " << pos + std::size_t(j);
      }
      pos += std::size_t(k);
    }
    // The signal really took the extended path now and then, and only now and then.
    EXPECT_GT(cascade.ExtendedSums(), 0);
    EXPECT_LT(cascade.ExtendedSums(), std::int64_t(pos) * 3 * 8 / 10);
  }
}

// Two channels filtered by one call give what a call for each gives, bit for bit and with the
// same extended sums, whatever each channel carries: the two rarely need the extended form at
// the same step, and a step one channel takes slowly must leave the other's values and count
// alone. Blocks of every small size, odd ones and long ones.
TEST(TChebyshevCascade, APairGivesWhatACallForEachGives) {
  constexpr std::size_t kLength = 40000;
  const auto hard = HardSignal(kLength, 11);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> music(kLength), denormal(kLength), fullScale(kLength), nearOne(kLength);
  for (std::size_t i = 0; i < kLength; ++i) {
    music[i] = 0.5f * std::sin(0.031f * float(i)) + 0.3f * std::sin(0.57f * float(i)) + 0.05f * unit(rng);
    denormal[i] = std::ldexp(unit(rng), -140);
    fullScale[i] = (i / 3000) % 2 ? 1.0f : (i % 2 ? 1.0f : -1.0f);   // constant, then alternating
    nearOne[i] = std::nextafter(1.0f, 0.0f) * (i % 7 < 3 ? 1.0f : -1.0f);
  }
  const std::vector<float> silence(kLength, 0.0f);
  struct Case {
    const char* name;
    const std::vector<float>& a;
    const std::vector<float>& b;
    std::int32_t channelA, channelB;
  };
  const Case cases[] = {
      {"hard, hard", hard, hard, 0, 1},         {"hard, music", hard, music, 0, 1},
      {"music, hard", music, hard, 1, 0},       {"silence, hard", silence, hard, 0, 2},
      {"denormal, music", denormal, music, 2, 1}, {"full scale, near one", fullScale, nearOne, 0, 1},
      {"silence, silence", silence, silence, 1, 2},
  };
  std::vector<std::int32_t> blocks;
  for (std::int32_t k = 1; k <= 20; ++k) blocks.push_back(k);
  for (std::int32_t k : {997, 4411, 1, 8820, 7, 17640}) blocks.push_back(k);
  for (float cutoff : {0.3907f, 0.0396f}) {
    for (const Case& c : cases) {
      TChebyshevCascade pair, single;
      pair.Design(cutoff, 3);
      single.Design(cutoff, 3);
      std::size_t pos = 0;
      for (std::int32_t k : blocks) {
        ASSERT_LE(pos + std::size_t(k), kLength);
        const float* inA = c.a.data() + pos;
        const float* inB = c.b.data() + pos;
        const auto n = std::size_t(k);
        std::vector<float> pairA(n), pairB(n), singleA(n), singleB(n);
        pair.Filter(c.channelA, c.channelB, inA, inB, pairA.data(), pairB.data(), k);
        single.Filter(c.channelA, inA, singleA.data(), k);
        single.Filter(c.channelB, inB, singleB.data(), k);
        for (std::size_t j = 0; j < std::size_t(k); ++j) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(pairA[j]), std::bit_cast<std::uint32_t>(singleA[j]))
              << c.name << ", cutoff " << cutoff << ", first channel, sample " << pos + j;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(pairB[j]), std::bit_cast<std::uint32_t>(singleB[j]))
              << c.name << ", cutoff " << cutoff << ", second channel, sample " << pos + j;
        }
        ASSERT_EQ(pair.ExtendedSums(), single.ExtendedSums()) << c.name << ", after sample " << pos + k;
        pos += std::size_t(k);
      }
      EXPECT_EQ(pair.PairedBlocks() > 0, TChebyshevCascade::PairsInOneLoop()) << c.name;
      EXPECT_EQ(single.PairedBlocks(), 0) << c.name;
    }
  }
}

// The one loop of two channels is there exactly where the processor has AVX-512.
TEST(TChebyshevCascade, PairsRunInOneLoopWhereTheProcessorHasAvx512) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(TChebyshevCascade::PairsInOneLoop(), __builtin_cpu_supports("avx512f") != 0);
#else
  EXPECT_FALSE(TChebyshevCascade::PairsInOneLoop());
#endif
  TChebyshevCascade cascade;
  cascade.Design(0.2125f, 2);
  std::vector<float> in(100, 0.25f), outA(100), outB(100);
  cascade.Filter(0, 1, in.data(), in.data(), outA.data(), outB.data(), 100);
  EXPECT_EQ(cascade.PairedBlocks(), TChebyshevCascade::PairsInOneLoop() ? 1 : 0);
}

}  // namespace
}  // namespace marvok
