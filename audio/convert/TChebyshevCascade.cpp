// Every helper that takes or returns a vector by value is always inlined and the out-of-line
// ones take vectors by reference only, so the AVX calling convention this warns of (which
// differs between the two versions of the filter) never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "audio/convert/TChebyshevCascade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "audio/convert/SampleProcs.h"
#include "ground/VectorClones.h"

namespace marvok {
namespace {

// Four lanes, one per stage. The stages run skewed by kSkew samples: in one step stage s
// works on sample j - kSkew * s, so its input (the output of stage s - 1) was made kSkew steps
// earlier and the four lanes are independent within a step. The skew also spreads the
// dependency from one stage to the next over kSkew steps, so it no longer sets the pace.
using v4d = double __attribute__((vector_size(32)));
using v4f = float __attribute__((vector_size(16)));
using v4i = std::int32_t __attribute__((vector_size(16)));
using v4l = std::int64_t __attribute__((vector_size(32)));
using v2l = std::int64_t __attribute__((vector_size(16)));

constexpr std::int32_t kLanes = 4;
constexpr std::int32_t kSkew = 2;
constexpr std::int32_t kRamp = kSkew * (kLanes - 1);   // steps until every lane has work
constexpr std::size_t kStateDoubles = 2 * TChebyshevCascade::kPoles * kLanes;

// The state of one channel, as stored: x[k][stage] is the stage's input delayed by k + 1
// samples, y[k][stage] its output delayed by k + 1 samples.
struct TLanes {
  v4d x[4];
  v4d y[4];
};

struct TTaps {
  v4d a[5];
  v4d b[4];
  float ar[5];   // reversed, oldest tap first, for the extended sums
  float br[4];
  // The error bounds' scales for the hot loop: 2^-50 times the sum of the feed-forward taps'
  // magnitudes, and times one plus that of the feedback taps (see FastStepValues).
  v4d feedForwardScale, feedBackScale;
};

[[gnu::always_inline]] inline v4d Splat(double d) { return v4d{d, d, d, d}; }
[[gnu::always_inline]] inline v4d Abs(v4d v) { return (v4d)((v4l)v & 0x7fffffffffffffffLL); }
// True when every lane of a comparison mask is set.
[[gnu::always_inline]] inline bool All(v4i m) {
#if defined(__SSE2__)
  return _mm_movemask_ps(__m128(m)) == 0xf;
#else
  return (m[0] & m[1] & m[2] & m[3]) == -1;
#endif
}
[[gnu::always_inline]] inline v4d Max(v4d a, v4d b) { return a > b ? a : b; }
// Element by element: GCC 12 turns __builtin_convertvector of four floats into two halves.
[[gnu::always_inline]] inline v4d Widen(v4f f) { return v4d{f[0], f[1], f[2], f[3]}; }

// Rounds each lane to float (returned widened back to double). `sure` marks the lanes whose
// error bound lies within one rounding interval of float; elsewhere the extended sum could
// round otherwise.
// The double sum of at most five exact products (and a float) is within 5 * 2^-53 of their
// magnitude sum; the extended one within 4 * 2^-64; 2^-50 covers both and the rounding of
// the bounds themselves.
[[gnu::always_inline]] inline v4d RoundWithin(v4d sum, v4d e, v4i& sure) {
  const v4f lo = __builtin_convertvector(sum - e, v4f);
  const v4f hi = __builtin_convertvector(sum + e, v4f);
  sure = (v4i)lo == (v4i)hi;   // bit patterns, so that -0 and +0 differ
  return Widen(__builtin_convertvector(sum, v4f));
}
[[gnu::always_inline]] inline v4d RoundChecked(v4d sum, v4d magnitude, v4i& sure) {
  return RoundWithin(sum, magnitude * 0x1p-50, sure);
}

// One stage, one sample, in the extended form itself: the block ends and the unsure lanes.
float ExtendedStep(double* state, std::int32_t stage, float v, const TTaps& t) {
  double* x = state + stage;                       // x[k * kLanes]
  double* y = state + 4 * kLanes + stage;
  const float xs[5] = {float(x[3 * kLanes]), float(x[2 * kLanes]), float(x[kLanes]), float(x[0]), v};
  const float ys[4] = {float(y[3 * kLanes]), float(y[2 * kLanes]), float(y[kLanes]), float(y[0])};
  float acc = 0.0f;
  DotAccumulate(xs, t.ar, acc, 5);
  DotAccumulate(ys, t.br, acc, 4);
  for (std::int32_t k = 3; k > 0; --k) {
    x[k * kLanes] = x[(k - 1) * kLanes];
    y[k * kLanes] = y[(k - 1) * kLanes];
  }
  x[0] = v;
  y[0] = acc;
  return acc;
}

// The lanes whose double sums may round otherwise than the extended ones, redone in the
// extended form: first the feed-forward sums, then the feedback of every lane whose
// feed-forward sum changed or was unsure itself. Cold and out of line; vectors go by
// reference, since the caller may use another vector calling convention (AVX2) than this.
[[gnu::noinline, gnu::cold]] void RedoExtended(const TLanes& s, const v4d& xnew, v4d& ff, v4d& y,
                                              const v4i& unsureFeedForward,
                                              const v4i& unsureFeedBack, const TTaps& t,
                                              std::int64_t& count) {
  for (std::int32_t lane = 0; lane < kLanes; ++lane) {
    if (unsureFeedForward[lane]) {
      const float window[5] = {float(s.x[3][lane]), float(s.x[2][lane]), float(s.x[1][lane]),
                               float(s.x[0][lane]), float(xnew[lane])};
      float acc = 0.0f;
      DotAccumulate(window, t.ar, acc, 5);
      ff[lane] = acc;
      ++count;
    }
    if (unsureFeedForward[lane] || unsureFeedBack[lane]) {
      const float window[4] = {float(s.y[3][lane]), float(s.y[2][lane]), float(s.y[1][lane]),
                               float(s.y[0][lane])};
      float acc = float(ff[lane]);
      DotAccumulate(window, t.br, acc, 4);
      y[lane] = acc;
      ++count;
    }
  }
}

// One skewed step of the four stages, the state left as it was: the stage inputs, the
// rounded feed-forward sums and outputs, and which of the two roundings are sure.
struct TStepValues {
  v4d xnew, ff, y;
  v4i sureFeedForward, sureFeedBack;
};

[[gnu::always_inline]] inline TStepValues StepValues(const TLanes& s, double in, const TTaps& t) {
  TStepValues v;
  v.xnew = __builtin_shufflevector(s.y[kSkew - 1], Splat(in), 4, 0, 1, 2);
  const v4d p0 = t.a[0] * v.xnew, p1 = t.a[1] * s.x[0], p2 = t.a[2] * s.x[1];
  const v4d p3 = t.a[3] * s.x[2], p4 = t.a[4] * s.x[3];
  // The extended accumulator starts at +0, so an all-zero sum is +0 here too.
  const v4d ffSum = (((p4 + p3) + (p2 + p1)) + 0.0) + p0;
  const v4d ffMagnitude = ((Abs(p4) + Abs(p3)) + (Abs(p2) + Abs(p1))) + Abs(p0);
  v.ff = RoundChecked(ffSum, ffMagnitude, v.sureFeedForward);

  // The newest output is added last: it is the one that arrives last.
  const v4d q0 = t.b[0] * s.y[0], q1 = t.b[1] * s.y[1];
  const v4d q2 = t.b[2] * s.y[2], q3 = t.b[3] * s.y[3];
  const v4d fbSum = (v.ff + ((q3 + q2) + q1)) + q0;
  const v4d fbMagnitude = (Abs(v.ff) + ((Abs(q3) + Abs(q2)) + Abs(q1))) + Abs(q0);
  v.y = RoundChecked(fbSum, fbMagnitude, v.sureFeedBack);
  return v;
}

// The same sums with a looser bound that costs fewer instructions: every product's magnitude
// is at most its tap's times the largest magnitude in the window, so the feed-forward sum's
// magnitude sum is at most sum |a| * max |x|, and the feedback's at most (1 + sum |b|) *
// max(|ff|, max |y|). `xMax` and `yMax` carry per lane a maximum over (at least) the window:
// the caller starts them from the state and they only grow. The scales carry 2^-50, and the
// bound's own roundings stay within the factor 1.6 by which 2^-50 exceeds the sums' errors.
[[gnu::always_inline]] inline TStepValues FastStepValues(const TLanes& s, double in, const TTaps& t,
                                                       v4d& xMax, v4d& yMax) {
  TStepValues v;
  v.xnew = __builtin_shufflevector(s.y[kSkew - 1], Splat(in), 4, 0, 1, 2);
  const v4d p0 = t.a[0] * v.xnew, p1 = t.a[1] * s.x[0], p2 = t.a[2] * s.x[1];
  const v4d p3 = t.a[3] * s.x[2], p4 = t.a[4] * s.x[3];
  const v4d ffSum = (((p4 + p3) + (p2 + p1)) + 0.0) + p0;
  xMax = Max(xMax, Abs(v.xnew));
  v.ff = RoundWithin(ffSum, t.feedForwardScale * xMax, v.sureFeedForward);

  const v4d q0 = t.b[0] * s.y[0], q1 = t.b[1] * s.y[1];
  const v4d q2 = t.b[2] * s.y[2], q3 = t.b[3] * s.y[3];
  const v4d fbSum = (v.ff + ((q3 + q2) + q1)) + q0;
  v.y = RoundWithin(fbSum, t.feedBackScale * Max(yMax, Abs(v.ff)), v.sureFeedBack);
  yMax = Max(yMax, Abs(v.y));
  return v;
}

// The largest magnitude of each lane in the state's windows.
[[gnu::always_inline]] inline void WindowMaxima(const TLanes& s, v4d& xMax, v4d& yMax) {
  xMax = Max(Max(Abs(s.x[0]), Abs(s.x[1])), Max(Abs(s.x[2]), Abs(s.x[3])));
  yMax = Max(Max(Abs(s.y[0]), Abs(s.y[1])), Max(Abs(s.y[2]), Abs(s.y[3])));
}

[[gnu::always_inline]] inline void Advance(TLanes& s, v4d xnew, v4d y) {
  s.x[3] = s.x[2]; s.x[2] = s.x[1]; s.x[1] = s.x[0]; s.x[0] = xnew;
  s.y[3] = s.y[2]; s.y[2] = s.y[1]; s.y[1] = s.y[0]; s.y[0] = y;
}

// A step with a rounding that is not sure: the same sums, the unsure lanes redone in the
// extended form. Out of line, so that the hot loop keeps its state in registers only.
[[gnu::noinline, gnu::cold]] float SlowStep(TLanes& s, double in, const TTaps& t,
                                           std::int64_t& count) {
  TStepValues v = StepValues(s, in, t);
  const v4i uf = ~v.sureFeedForward, ub = ~v.sureFeedBack;
  RedoExtended(s, v.xnew, v.ff, v.y, uf, ub, t, count);
  Advance(s, v.xnew, v.y);
  return float(v.y[3]);
}

// The first kRamp samples: stage s takes its first kSkew * (3 - s) samples one by one, which
// puts every lane where the vector loop expects it.
void StartBlock(double* state, const TTaps& t, const float* in) {
  float carried[kRamp];
  for (std::int32_t j = 0; j < kRamp; ++j) carried[j] = in[j];
  for (std::int32_t stage = 0; stage < kLanes - 1; ++stage)
    for (std::int32_t j = 0; j < kSkew * (kLanes - 1 - stage); ++j)
      carried[j] = ExtendedStep(state, stage, carried[j], t);
}

// The last kRamp samples: stage s (1..3) finishes the kSkew * s samples it lags behind, taking
// its input from the history of stage s - 1 and from what stage s - 1 has just finished.
void FinishBlock(double* state, const TTaps& t, float* out, std::int32_t frames) {
  float history[kLanes][kSkew];
  for (std::int32_t stage = 0; stage < kLanes - 1; ++stage)
    for (std::int32_t k = 0; k < kSkew; ++k)   // oldest first
      history[stage][k] = float(state[4 * kLanes + (kSkew - 1 - k) * kLanes + stage]);
  float carried[kRamp];
  std::int32_t count = 0;
  for (std::int32_t stage = 1; stage < kLanes; ++stage) {
    float next[kRamp];
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < kSkew; ++k) next[n++] = history[stage - 1][k];
    for (std::int32_t k = 0; k < count; ++k) next[n++] = carried[k];
    for (std::int32_t k = 0; k < n; ++k) carried[k] = ExtendedStep(state, stage, next[k], t);
    count = n;
  }
  for (std::int32_t k = 0; k < kRamp; ++k) out[frames - kRamp + k] = carried[k];
}

// A block too short for the vector loop: stage by stage, in place in `out`.
void ShortBlock(double* state, const TTaps& t, const float* in, float* out, std::int32_t frames) {
  for (std::int32_t j = 0; j < frames; ++j) out[j] = in[j];
  for (std::int32_t stage = 0; stage < kLanes; ++stage)
    for (std::int32_t j = 0; j < frames; ++j) out[j] = ExtendedStep(state, stage, out[j], t);
}

[[gnu::always_inline]] inline TLanes Load(const double* state) {
  TLanes s;
  for (std::int32_t k = 0; k < 4; ++k) {
    const double* x = state + k * kLanes;
    const double* y = state + (4 + k) * kLanes;
    s.x[k] = v4d{x[0], x[1], x[2], x[3]};
    s.y[k] = v4d{y[0], y[1], y[2], y[3]};
  }
  return s;
}

[[gnu::always_inline]] inline void Store(const TLanes& s, double* state) {
  for (std::int32_t k = 0; k < 4; ++k)
    for (std::int32_t lane = 0; lane < kLanes; ++lane) {
      state[k * kLanes + lane] = s.x[k][lane];
      state[(4 + k) * kLanes + lane] = s.y[k][lane];
    }
}

// One channel over one block.
[[gnu::always_inline]] inline void FilterLanes(double* state, const TTaps& t, const float* in,
                                               float* out, std::int32_t frames, std::int64_t& count) {
  if (frames <= kRamp) {
    ShortBlock(state, t, in, out, frames);
    count += std::int64_t(frames) * kLanes * 2;
    return;
  }
  StartBlock(state, t, in);
  TLanes s = Load(state);
  for (std::int32_t j = kRamp; j < frames;) {
    // Until a rounding is unsure, in registers; that step then goes the slow way. The
    // maxima restart from the windows now and then, so that a loud passage does not keep
    // the bounds loose through a quiet one.
    TLanes r = s;
    bool unsure = false;
    while (j < frames && !unsure) {
      v4d xMax, yMax;
      WindowMaxima(r, xMax, yMax);
      for (const std::int32_t end = std::min(frames, j + 32); j < end; ++j) {
        const TStepValues v = FastStepValues(r, in[j], t, xMax, yMax);
        if (__builtin_expect(!All(v.sureFeedForward & v.sureFeedBack), 0)) {
          unsure = true;
          break;
        }
        Advance(r, v.xnew, v.y);
        out[j - kRamp] = float(v.y[3]);
      }
    }
    s = r;
    if (j < frames) {
      out[j - kRamp] = SlowStep(s, in[j], t, count);
      ++j;
    }
  }
  Store(s, state);
  FinishBlock(state, t, out, frames);
  count += std::int64_t(kRamp) * (kLanes - 1) * 2;   // the two ramps
}

// The processors this runs on have AVX2 as a rule; the vector code then takes half the
// instructions. Both versions compute the same values (no fused operations).
MARVOK_AVX2_CLONES void FilterOne(double* state, const TTaps& t, const float* in, float* out,
                                  std::int32_t frames, std::int64_t& count) {
  FilterLanes(state, t, in, out, frames, count);
}

TTaps MakeTaps(const std::array<float, 5>& a, const std::array<float, 4>& b) {
  TTaps t;
  for (int k = 0; k < 5; ++k) {
    t.a[k] = Splat(a[std::size_t(k)]);
    t.ar[k] = a[std::size_t(4 - k)];
  }
  for (int k = 0; k < 4; ++k) {
    t.b[k] = Splat(b[std::size_t(k)]);
    t.br[k] = b[std::size_t(3 - k)];
  }
  double sumA = 0.0, sumB = 1.0;
  for (float v : a) sumA += std::fabs(double(v));
  for (float v : b) sumB += std::fabs(double(v));
  t.feedForwardScale = Splat(sumA * 0x1p-50);
  t.feedBackScale = Splat(sumB * 0x1p-50);
  return t;
}

}  // namespace

void TChebyshevCascade::Design(float cutoff, std::int32_t channels) {
  DesignChebyshevFilter(kPoles, cutoff, 5.0f, FA, FB);
  FState.assign(kStateDoubles * std::size_t(channels), 0.0);
  FCounts.assign(std::size_t(channels), TCount{});
}

void TChebyshevCascade::Release() {
  FState = {};
  FCounts = {};
}

std::int64_t TChebyshevCascade::ExtendedSums() const {
  std::int64_t sum = 0;
  for (const TCount& c : FCounts) sum += c.Value;
  return sum;
}

void TChebyshevCascade::Filter(std::int32_t channel, const float* in, float* out,
                               std::int32_t frames) {
  const TTaps t = MakeTaps(FA, FB);
  FilterOne(FState.data() + kStateDoubles * std::size_t(channel), t, in, out, frames,
            FCounts[std::size_t(channel)].Value);
}

}  // namespace marvok
