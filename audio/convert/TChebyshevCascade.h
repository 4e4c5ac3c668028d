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
  void Filter(std::int32_t channel, const float* in, float* out, std::int32_t frames);
  // Filters `frames` values of each of two different channels: the same values and counts as
  // a call for each. Where PairsInOneLoop(), the two run in one loop, every stage of both in
  // one register of eight lanes, at about the cost of one channel; elsewhere this is the two
  // calls (with AVX2's sixteen registers, one loop of two ran slower than two calls).
  void Filter(std::int32_t channelA, std::int32_t channelB, const float* inA, const float* inB,
              float* outA, float* outB, std::int32_t frames);
  // True where the processor has AVX-512.
  static bool PairsInOneLoop();

  const std::array<float, kPoles + 1>& FeedForward() const { return FA; }
  const std::array<float, kPoles>& FeedBack() const { return FB; }
  // How many sums needed the extended form so far (for tests and benchmarks).
  std::int64_t ExtendedSums() const;
  // How many blocks two channels went through in one loop so far (for tests).
  std::int64_t PairedBlocks() const;

private:
  double* ChannelState(std::int32_t channel);

  std::array<float, kPoles + 1> FA{};   // a[0..4]
  std::array<float, kPoles> FB{};       // b[0..3]
  std::vector<double> FState;           // per channel: input and output history of every stage
  // One count per channel, each on a cache line of its own.
  struct alignas(64) TCount {
    std::int64_t Value = 0;
    std::int64_t Paired = 0;   // counted to the pair's first channel
  };
  std::vector<TCount> FCounts;
};

}  // namespace marvok
