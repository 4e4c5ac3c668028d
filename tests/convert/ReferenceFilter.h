#pragma once
// The resampler's filter written out plainly for the tests: per channel four stages, each
// with a four-value history (oldest first) and every sum in extended precision, in the order
// of the taps (oldest first), the feed-forward sum rounded to float before the feedback.
#include <array>
#include <vector>

namespace marvok::test {

class TReferenceCascade {
public:
  TReferenceCascade(const std::array<float, 5>& a, const std::array<float, 4>& b, int channels)
      : FA(a), FB(b), FStages(static_cast<std::size_t>(channels)) {}

  float Filter(int channel, float v) {
    for (Stage& s : FStages[static_cast<std::size_t>(channel)]) v = Step(s, v);
    return v;
  }

private:
  struct Stage {
    std::array<float, 4> x{}, y{};   // x[n-4] .. x[n-1], y[n-4] .. y[n-1]
  };
  float Step(Stage& s, float v) const {
    using X = long double;
    X ff = 0;
    ff += X(s.x[0]) * FA[4];
    ff += X(s.x[1]) * FA[3];
    ff += X(s.x[2]) * FA[2];
    ff += X(s.x[3]) * FA[1];
    ff += X(v) * FA[0];
    X acc = static_cast<float>(ff);
    acc += X(s.y[0]) * FB[3];
    acc += X(s.y[1]) * FB[2];
    acc += X(s.y[2]) * FB[1];
    acc += X(s.y[3]) * FB[0];
    const float out = static_cast<float>(acc);
    s.x = {s.x[1], s.x[2], s.x[3], v};
    s.y = {s.y[1], s.y[2], s.y[3], out};
    return out;
  }

  std::array<float, 5> FA;
  std::array<float, 4> FB;
  std::vector<std::array<Stage, 4>> FStages;
};

}  // namespace marvok::test
