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

}  // namespace
}  // namespace marvok
