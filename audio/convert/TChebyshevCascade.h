#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace marvok {

// The resampler's low-pass: a 4-pole Chebyshev filter (ripple 5 %) applied as four identical
// cascaded stages, with the state of every channel carried from one block to the next.
//
// Each output of a stage is y[n] = sum a[k] x[n-k] + sum b[k] y[n-1-k], accumulated in
// extended precision in the order oldest tap first; the feed-forward sum is rounded to float
// before the feedback is added, and the result is rounded to float again. The sums are
// formed in double instead (a product of two floats is exact there) with an error bound;
// only when the bound straddles a rounding boundary of float is the extended sum formed, so
// every output is bit for bit the extended one.
class TChebyshevCascade {
public:
  static constexpr std::int32_t kPoles = 4;
  static constexpr std::int32_t kStages = 4;

  // Designs the filter for `cutoff` (a fraction of the rate it runs at) and puts every
  // channel's filters at rest.
  void Design(float cutoff, std::int32_t channels);
  void Release();

  // Filters `frames` values of one channel (in and out do not overlap). Calls on different
  // channels touch no common data: each channel may be filtered on a thread of its own.
  // (Two channels in one loop need more registers than there are and ran slower than two
  // calls.)
  void Filter(std::int32_t channel, const float* in, float* out, std::int32_t frames);

  const std::array<float, kPoles + 1>& FeedForward() const { return FA; }
  const std::array<float, kPoles>& FeedBack() const { return FB; }
  // How many sums needed the extended form so far (for tests and benchmarks).
  std::int64_t ExtendedSums() const;

private:
  std::array<float, kPoles + 1> FA{};   // a[0..4]
  std::array<float, kPoles> FB{};       // b[0..3]
  std::vector<double> FState;           // per channel: input and output history of every stage
  // One count per channel, each on a cache line of its own.
  struct alignas(64) TCount {
    std::int64_t Value = 0;
  };
  std::vector<TCount> FCounts;
};

}  // namespace marvok
