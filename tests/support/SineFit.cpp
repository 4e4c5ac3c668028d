/*
 * Two passes over the chosen frames split a channel into a sine of known frequency and the rest:
 * the first sums the normal equations, which elimination solves for two amplitudes and an offset,
 * and the second totals the energy of the fitted sine and of what it leaves.
 */
#include "tests/support/SineFit.h"

#include <cmath>

namespace marvok::test {

TFit FitSine(const std::vector<std::int32_t>& samples, int channels, int channel, double rate, double hz,
             std::size_t from, std::size_t to) {
  auto basis = [&](std::size_t j, double (&b)[3]) {
    // Counted from frame 0 and not from `from`, so the phase refers to frame 0 wherever the window
    // starts.
    const double w = 2 * M_PI * hz * double(j) / rate;
    b[0] = std::sin(w);
    b[1] = std::cos(w);
    b[2] = 1;
  };
  auto sample = [&](std::size_t j) { return double(samples[j * std::size_t(channels) + std::size_t(channel)]); };
  // The normal equations of the three-term fit, solved by Gauss-Jordan (well conditioned).
  double m[3][3] = {}, v[3] = {};
  for (std::size_t j = from; j < to; ++j) {
    double b[3];
    basis(j, b);
    for (int r = 0; r < 3; ++r) {
      v[r] += b[r] * sample(j);
      for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
    }
  }
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double f = m[r][p] / m[p][p];
      for (int c = 0; c < 3; ++c) m[r][c] -= f * m[p][c];
      v[r] -= f * v[p];
    }
  const double a = v[0] / m[0][0], b = v[1] / m[1][1], dc = v[2] / m[2][2];
  double signal = 0, rest = 0;
  for (std::size_t j = from; j < to; ++j) {
    double e[3];
    basis(j, e);
    const double fit = a * e[0] + b * e[1];
    const double y = sample(j) - dc;
    signal += fit * fit;
    rest += (y - fit) * (y - fit);
  }
  // These are energies, hence the factor 10: a rest of 1/100 of the signal gives 20 dB.
  return {10 * std::log10(signal / rest), std::atan2(b, a)};
}

}  // namespace marvok::test
