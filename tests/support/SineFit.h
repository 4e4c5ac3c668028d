#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marvok::test {

// A least-squares fit of a sin + b cos + dc at a known frequency: the signal is the fitted
// sine, everything else (noise, distortion, images, aliases, a wrong pitch) the rest.
struct TFit {
  double SinadDb;   // the sine against the rest, in dB
  double Phase;     // the fitted sine's phase at frame 0, in radians (0 for a sine)
};

// Fits channel `channel` of interleaved `samples` (`channels` a frame) at `hz`, over frames
// [from, to).
TFit FitSine(const std::vector<std::int32_t>& samples, int channels, int channel, double rate, double hz,
             std::size_t from, std::size_t to);

}  // namespace marvok::test
