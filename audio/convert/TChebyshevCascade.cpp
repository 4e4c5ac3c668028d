// Every helper that takes or returns a vector by value is always inlined and the out-of-line
// ones take vectors by reference only, so the AVX calling convention this warns of (which
// differs between the two versions of the filter) never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "audio/convert/TChebyshevCascade.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "audio/convert/SampleProcs.h"
#include "ground/VectorClones.h"

namespace marvok {
namespace {

// Four lanes per channel, one per stage. The stages run skewed by kSkew samples: in one step
// stage s works on sample j - kSkew * s, so its input (the output of stage s - 1) was made
// kSkew steps earlier and the four lanes are independent within a step. The skew also spreads
// the dependency from one stage to the next over kSkew steps, so it no longer sets the pace.
// Where the processor has AVX-512 two channels share one register of eight lanes (the first
// channel's stages in lanes 0-3, the second's in 4-7): the code below is written once for
// both widths, so every lane does the same operations in the same order as alone.
using v4d = double __attribute__((vector_size(32)));
using v4f = float __attribute__((vector_size(16)));
using v4i = std::int32_t __attribute__((vector_size(16)));
using v4l = std::int64_t __attribute__((vector_size(32)));
using v8d = double __attribute__((vector_size(64)));
using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));
using v8l = std::int64_t __attribute__((vector_size(64)));

// The floats, comparison masks and bit patterns that go with each width.
template <class D> struct TLaneTypes;
template <> struct TLaneTypes<v4d> {
  using F = v4f;
  using I = v4i;
  using L = v4l;
};
template <> struct TLaneTypes<v8d> {
  using F = v8f;
  using I = v8i;
  using L = v8l;
};
template <class D> using FloatsOf = typename TLaneTypes<D>::F;
template <class D> using MaskOf = typename TLaneTypes<D>::I;
template <class D> using BitsOf = typename TLaneTypes<D>::L;
template <class D> constexpr std::int32_t kWidth = std::int32_t(sizeof(D) / sizeof(double));
// The lanes of `Channels` channels filtered in one loop.
template <int Channels> using LanesOf = std::conditional_t<Channels == 1, v4d, v8d>;

constexpr std::int32_t kLanes = 4;   // per channel
constexpr std::int32_t kSkew = 2;
constexpr std::int32_t kRamp = kSkew * (kLanes - 1);   // steps until every lane has work
constexpr std::size_t kStateDoubles = 2 * TChebyshevCascade::kPoles * kLanes;

// The state of the lanes, as held in the loop; a channel's stored state has the same layout
// with four lanes: x[k][stage] is the stage's input delayed by k + 1 samples, y[k][stage] its
// output delayed by k + 1 samples.
template <class D> struct TLanes {
  D x[4];
  D y[4];
};

// The taps reversed, oldest first, for the extended sums.
struct TScalarTaps {
  float ar[5];
  float br[4];
};

template <class D> struct TTaps {
  D a[5];
  D b[4];
  // The error bounds' scales for the hot loop: 2^-50 times the sum of the feed-forward taps'
  // magnitudes, and times one plus that of the feedback taps (see FastStepValues).
  D feedForwardScale, feedBackScale;
  TScalarTaps scalar;
};

template <class D> [[gnu::always_inline]] inline D Splat(double d) {
  D v;
  for (std::int32_t k = 0; k < kWidth<D>; ++k) v[k] = d;
  return v;
}
template <> [[gnu::always_inline]] inline v4d Splat<v4d>(double d) { return v4d{d, d, d, d}; }
template <class D> [[gnu::always_inline]] inline D Abs(D v) {
  return (D)((BitsOf<D>)v & 0x7fffffffffffffffLL);
}
// True when every lane of a comparison mask is set.
[[gnu::always_inline]] inline bool All(v4i m) {
#if defined(__SSE2__)
  return _mm_movemask_ps(__m128(m)) == 0xf;
#else
  return (m[0] & m[1] & m[2] & m[3]) == -1;
#endif
}
[[gnu::always_inline]] inline bool All(v8i m) {
  return All(v4i(__builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7)));
}
template <class D> [[gnu::always_inline]] inline D Max(D a, D b) { return a > b ? a : b; }
// Element by element: GCC 12 turns __builtin_convertvector of floats into two halves.
[[gnu::always_inline]] inline v4d Widen(v4f f) { return v4d{f[0], f[1], f[2], f[3]}; }
[[gnu::always_inline]] inline v8d Widen(v8f f) {
  return v8d{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

// Each step's new stage inputs: the outputs kSkew steps old move up one stage, and each
// channel's first stage takes its next sample.
[[gnu::always_inline]] inline v4d Enter(v4d y, const double (&in)[1]) {
  return __builtin_shufflevector(y, Splat<v4d>(in[0]), 4, 0, 1, 2);
}
[[gnu::always_inline]] inline v8d Enter(v8d y, const double (&in)[2]) {
  const v8d samples = {in[0], 0.0, 0.0, 0.0, in[1], 0.0, 0.0, 0.0};
  return __builtin_shufflevector(y, samples, 8, 0, 1, 2, 12, 4, 5, 6);
}

// Rounds each lane to float (returned widened back to double). `sure` marks the lanes whose
// error bound lies within one rounding interval of float; elsewhere the extended sum could
// round otherwise.
// The double sum of at most five exact products (and a float) is within 5 * 2^-53 of their
// magnitude sum; the extended one within 4 * 2^-64; 2^-50 covers both and the rounding of
// the bounds themselves.
template <class D>
[[gnu::always_inline]] inline D RoundWithin(D sum, D e, MaskOf<D>& sure) {
  using F = FloatsOf<D>;
  const F lo = __builtin_convertvector(sum - e, F);
  const F hi = __builtin_convertvector(sum + e, F);
  sure = (MaskOf<D>)lo == (MaskOf<D>)hi;   // bit patterns, so that -0 and +0 differ
  return Widen(__builtin_convertvector(sum, F));
}
template <class D>
[[gnu::always_inline]] inline D RoundChecked(D sum, D magnitude, MaskOf<D>& sure) {
  return RoundWithin(sum, magnitude * 0x1p-50, sure);
}

// One stage, one sample, in the extended form itself: the block ends and the unsure lanes.
float ExtendedStep(double* state, std::int32_t stage, float v, const TScalarTaps& t) {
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
// feed-forward sum changed or was unsure itself; each counted to its channel. Cold and out of
// line; vectors go by reference, since the caller may use another vector calling convention
// (AVX2, AVX-512) than this.
template <class D>
[[gnu::noinline, gnu::cold]] void RedoExtended(const TLanes<D>& s, const D& xnew, D& ff, D& y,
                                              const MaskOf<D>& unsureFeedForward,
                                              const MaskOf<D>& unsureFeedBack, const TScalarTaps& t,
                                              std::int64_t* const* counts) {
  for (std::int32_t lane = 0; lane < kWidth<D>; ++lane) {
    std::int64_t& count = *counts[lane / kLanes];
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
template <class D> struct TStepValues {
  D xnew, ff, y;
  MaskOf<D> sureFeedForward, sureFeedBack;
};

template <class D, std::size_t Channels>
[[gnu::always_inline]] inline TStepValues<D> StepValues(const TLanes<D>& s,
                                                       const double (&in)[Channels],
                                                       const TTaps<D>& t) {
  TStepValues<D> v;
  v.xnew = Enter(s.y[kSkew - 1], in);
  const D p0 = t.a[0] * v.xnew, p1 = t.a[1] * s.x[0], p2 = t.a[2] * s.x[1];
  const D p3 = t.a[3] * s.x[2], p4 = t.a[4] * s.x[3];
  // The extended accumulator starts at +0, so an all-zero sum is +0 here too.
  const D ffSum = (((p4 + p3) + (p2 + p1)) + 0.0) + p0;
  const D ffMagnitude = ((Abs(p4) + Abs(p3)) + (Abs(p2) + Abs(p1))) + Abs(p0);
  v.ff = RoundChecked(ffSum, ffMagnitude, v.sureFeedForward);

  // The newest output is added last: it is the one that arrives last.
  const D q0 = t.b[0] * s.y[0], q1 = t.b[1] * s.y[1];
  const D q2 = t.b[2] * s.y[2], q3 = t.b[3] * s.y[3];
  const D fbSum = (v.ff + ((q3 + q2) + q1)) + q0;
  const D fbMagnitude = (Abs(v.ff) + ((Abs(q3) + Abs(q2)) + Abs(q1))) + Abs(q0);
  v.y = RoundChecked(fbSum, fbMagnitude, v.sureFeedBack);
  return v;
}

// The same sums with a looser bound that costs fewer instructions: every product's magnitude
// is at most its tap's times the largest magnitude in the window, so the feed-forward sum's
// magnitude sum is at most sum |a| * max |x|, and the feedback's at most (1 + sum |b|) *
// max(|ff|, max |y|). `xMax` and `yMax` carry per lane a maximum over (at least) the window:
// the caller starts them from the state and they only grow. The scales carry 2^-50, and the
// bound's own roundings stay within the factor 1.6 by which 2^-50 exceeds the sums' errors.
template <class D, std::size_t Channels>
[[gnu::always_inline]] inline TStepValues<D> FastStepValues(const TLanes<D>& s,
                                                           const double (&in)[Channels],
                                                           const TTaps<D>& t, D& xMax, D& yMax) {
  TStepValues<D> v;
  v.xnew = Enter(s.y[kSkew - 1], in);
  const D p0 = t.a[0] * v.xnew, p1 = t.a[1] * s.x[0], p2 = t.a[2] * s.x[1];
  const D p3 = t.a[3] * s.x[2], p4 = t.a[4] * s.x[3];
  const D ffSum = (((p4 + p3) + (p2 + p1)) + 0.0) + p0;
  xMax = Max(xMax, Abs(v.xnew));
  v.ff = RoundWithin(ffSum, t.feedForwardScale * xMax, v.sureFeedForward);

  const D q0 = t.b[0] * s.y[0], q1 = t.b[1] * s.y[1];
  const D q2 = t.b[2] * s.y[2], q3 = t.b[3] * s.y[3];
  const D fbSum = (v.ff + ((q3 + q2) + q1)) + q0;
  v.y = RoundWithin(fbSum, t.feedBackScale * Max(yMax, Abs(v.ff)), v.sureFeedBack);
  yMax = Max(yMax, Abs(v.y));
  return v;
}

// The largest magnitude of each lane in the state's windows.
template <class D>
[[gnu::always_inline]] inline void WindowMaxima(const TLanes<D>& s, D& xMax, D& yMax) {
  xMax = Max(Max(Abs(s.x[0]), Abs(s.x[1])), Max(Abs(s.x[2]), Abs(s.x[3])));
  yMax = Max(Max(Abs(s.y[0]), Abs(s.y[1])), Max(Abs(s.y[2]), Abs(s.y[3])));
}

template <class D> [[gnu::always_inline]] inline void Advance(TLanes<D>& s, D xnew, D y) {
  s.x[3] = s.x[2]; s.x[2] = s.x[1]; s.x[1] = s.x[0]; s.x[0] = xnew;
  s.y[3] = s.y[2]; s.y[2] = s.y[1]; s.y[1] = s.y[0]; s.y[0] = y;
}

// A step with a rounding that is not sure: the same sums, the unsure lanes redone in the
// extended form. Out of line (SlowStep below), so that the hot loop keeps its state in
// registers only.
template <class D, std::size_t Channels>
[[gnu::always_inline]] inline void SlowStepLanes(TLanes<D>& s, const double (&in)[Channels],
                                                 const TTaps<D>& t, std::int64_t* const* counts) {
  TStepValues<D> v = StepValues(s, in, t);
  const MaskOf<D> uf = ~v.sureFeedForward, ub = ~v.sureFeedBack;
  RedoExtended(s, v.xnew, v.ff, v.y, uf, ub, t.scalar, counts);
  Advance(s, v.xnew, v.y);
}

[[gnu::noinline, gnu::cold]] void SlowStep(TLanes<v4d>& s, const double (&in)[1], const TTaps<v4d>& t,
                                           std::int64_t* const* counts) {
  SlowStepLanes(s, in, t, counts);
}

#if MARVOK_HAS_AVX512
MARVOK_AVX512 [[gnu::noinline, gnu::cold]] void SlowStep(TLanes<v8d>& s, const double (&in)[2],
                                                         const TTaps<v8d>& t,
                                                         std::int64_t* const* counts) {
  SlowStepLanes(s, in, t, counts);
}

#endif

// The first kRamp samples: stage s takes its first kSkew * (3 - s) samples one by one, which
// puts every lane where the vector loop expects it.
void StartBlock(double* state, const TScalarTaps& t, const float* in) {
  float carried[kRamp];
  for (std::int32_t j = 0; j < kRamp; ++j) carried[j] = in[j];
  for (std::int32_t stage = 0; stage < kLanes - 1; ++stage)
    for (std::int32_t j = 0; j < kSkew * (kLanes - 1 - stage); ++j)
      carried[j] = ExtendedStep(state, stage, carried[j], t);
}

// The last kRamp samples: stage s (1..3) finishes the kSkew * s samples it lags behind, taking
// its input from the history of stage s - 1 and from what stage s - 1 has just finished.
void FinishBlock(double* state, const TScalarTaps& t, float* out, std::int32_t frames) {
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
void ShortBlock(double* state, const TScalarTaps& t, const float* in, float* out,
                std::int32_t frames) {
  for (std::int32_t j = 0; j < frames; ++j) out[j] = in[j];
  for (std::int32_t stage = 0; stage < kLanes; ++stage)
    for (std::int32_t j = 0; j < frames; ++j) out[j] = ExtendedStep(state, stage, out[j], t);
}

// One channel's part of a block: its state, its values in and out, and its count.
struct TChannelRun {
  double* state;
  const float* in;
  float* out;
  std::int64_t* count;
};

template <class D, std::size_t Channels>
[[gnu::always_inline]] inline TLanes<D> Load(const TChannelRun (&runs)[Channels]) {
  TLanes<D> s;
  for (std::size_t c = 0; c < Channels; ++c)
    for (std::int32_t k = 0; k < 4; ++k)
      for (std::int32_t lane = 0; lane < kLanes; ++lane) {
        s.x[k][std::int32_t(c) * kLanes + lane] = runs[c].state[k * kLanes + lane];
        s.y[k][std::int32_t(c) * kLanes + lane] = runs[c].state[(4 + k) * kLanes + lane];
      }
  return s;
}
template <> [[gnu::always_inline]] inline TLanes<v4d> Load<v4d, 1>(const TChannelRun (&runs)[1]) {
  TLanes<v4d> s;
  for (std::int32_t k = 0; k < 4; ++k) {
    const double* x = runs[0].state + k * kLanes;
    const double* y = runs[0].state + (4 + k) * kLanes;
    s.x[k] = v4d{x[0], x[1], x[2], x[3]};
    s.y[k] = v4d{y[0], y[1], y[2], y[3]};
  }
  return s;
}

template <class D, std::size_t Channels>
[[gnu::always_inline]] inline void Store(const TLanes<D>& s, const TChannelRun (&runs)[Channels]) {
  for (std::size_t c = 0; c < Channels; ++c)
    for (std::int32_t k = 0; k < 4; ++k)
      for (std::int32_t lane = 0; lane < kLanes; ++lane) {
        runs[c].state[k * kLanes + lane] = s.x[k][std::int32_t(c) * kLanes + lane];
        runs[c].state[(4 + k) * kLanes + lane] = s.y[k][std::int32_t(c) * kLanes + lane];
      }
}

// `Channels` channels over one block of `frames` values each, their lanes side by side.
template <std::size_t Channels>
[[gnu::always_inline]] inline void FilterLanes(const TChannelRun (&runs)[Channels],
                                               const TTaps<LanesOf<Channels>>& t,
                                               std::int32_t frames) {
  using D = LanesOf<Channels>;
  if (frames <= kRamp) {
    for (const TChannelRun& run : runs) {
      ShortBlock(run.state, t.scalar, run.in, run.out, frames);
      *run.count += std::int64_t(frames) * kLanes * 2;
    }
    return;
  }
  std::int64_t* counts[Channels];
  const float* in[Channels];
  float* out[Channels];
  for (std::size_t c = 0; c < Channels; ++c) {
    StartBlock(runs[c].state, t.scalar, runs[c].in);
    counts[c] = runs[c].count;
    in[c] = runs[c].in;
    out[c] = runs[c].out;
  }
  TLanes<D> s = Load<D>(runs);
  for (std::int32_t j = kRamp; j < frames;) {
    // Until a rounding is unsure, in registers; that step then goes the slow way. The
    // maxima restart from the windows now and then, so that a loud passage does not keep
    // the bounds loose through a quiet one.
    TLanes<D> r = s;
    bool unsure = false;
    while (j < frames && !unsure) {
      D xMax, yMax;
      WindowMaxima(r, xMax, yMax);
      for (const std::int32_t end = std::min(frames, j + 32); j < end; ++j) {
        double samples[Channels];
        for (std::size_t c = 0; c < Channels; ++c) samples[c] = in[c][j];
        const TStepValues<D> v = FastStepValues(r, samples, t, xMax, yMax);
        if (__builtin_expect(!All(v.sureFeedForward & v.sureFeedBack), 0)) {
          unsure = true;
          break;
        }
        Advance(r, v.xnew, v.y);
        for (std::size_t c = 0; c < Channels; ++c)
          out[c][j - kRamp] = float(v.y[std::int32_t(c) * kLanes + 3]);
      }
    }
    s = r;
    if (j < frames) {
      double samples[Channels];
      for (std::size_t c = 0; c < Channels; ++c) samples[c] = in[c][j];
      SlowStep(s, samples, t, counts);
      for (std::size_t c = 0; c < Channels; ++c)
        out[c][j - kRamp] = float(s.y[0][std::int32_t(c) * kLanes + 3]);
      ++j;
    }
  }
  Store(s, runs);
  for (const TChannelRun& run : runs) {
    FinishBlock(run.state, t.scalar, run.out, frames);
    *run.count += std::int64_t(kRamp) * (kLanes - 1) * 2;   // the two ramps
  }
}

// The processors this runs on have AVX2 as a rule; the vector code then takes half the
// instructions. Both versions compute the same values (no fused operations).
MARVOK_AVX2_CLONES void FilterOne(const TChannelRun& run, const TTaps<v4d>& t, std::int32_t frames) {
  const TChannelRun runs[1] = {run};
  FilterLanes(runs, t, frames);
}

template <class D>
TTaps<D> MakeTaps(const std::array<float, 5>& a, const std::array<float, 4>& b) {
  TTaps<D> t;
  for (int k = 0; k < 5; ++k) {
    t.a[k] = Splat<D>(a[std::size_t(k)]);
    t.scalar.ar[k] = a[std::size_t(4 - k)];
  }
  for (int k = 0; k < 4; ++k) {
    t.b[k] = Splat<D>(b[std::size_t(k)]);
    t.scalar.br[k] = b[std::size_t(3 - k)];
  }
  double sumA = 0.0, sumB = 1.0;
  for (float v : a) sumA += std::fabs(double(v));
  for (float v : b) sumB += std::fabs(double(v));
  // 2^-40 more keeps these bounds above StepValues' (which they exceed in exact arithmetic,
  // but the roundings of the two could reverse that by an ulp): so which steps take the fast
  // way never changes which sums are redone, and a channel's count is the same alone and
  // filtered beside another.
  t.feedForwardScale = Splat<D>(sumA * (1 + 0x1p-40) * 0x1p-50);
  t.feedBackScale = Splat<D>(sumB * (1 + 0x1p-40) * 0x1p-50);
  return t;
}

#if MARVOK_HAS_AVX512
// Two channels in one loop of eight lanes; counts the blocks so filtered in `paired`.
MARVOK_AVX512 void FilterTwo(const TChannelRun (&runs)[2], const std::array<float, 5>& a,
                             const std::array<float, 4>& b, std::int32_t frames,
                             std::int64_t& paired) {
  const TTaps<v8d> t = MakeTaps<v8d>(a, b);
  FilterLanes(runs, t, frames);
  ++paired;
}
#endif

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
  const TTaps<v4d> t = MakeTaps<v4d>(FA, FB);
  FilterOne({ChannelState(channel), in, out, &FCounts[std::size_t(channel)].Value}, t, frames);
}

bool TChebyshevCascade::PairsInOneLoop() { return MARVOK_HAS_AVX512 && Avx512Usable(); }

void TChebyshevCascade::Filter(std::int32_t channelA, std::int32_t channelB, const float* inA,
                               const float* inB, float* outA, float* outB, std::int32_t frames) {
  assert(channelA != channelB);
#if MARVOK_HAS_AVX512
  if (Avx512Usable()) {
    const TChannelRun runs[2] = {
        {ChannelState(channelA), inA, outA, &FCounts[std::size_t(channelA)].Value},
        {ChannelState(channelB), inB, outB, &FCounts[std::size_t(channelB)].Value}};
    FilterTwo(runs, FA, FB, frames, FCounts[std::size_t(channelA)].Paired);
    return;
  }
#endif
  Filter(channelA, inA, outA, frames);
  Filter(channelB, inB, outB, frames);
}

std::int64_t TChebyshevCascade::PairedBlocks() const {
  std::int64_t sum = 0;
  for (const TCount& c : FCounts) sum += c.Paired;
  return sum;
}

double* TChebyshevCascade::ChannelState(std::int32_t channel) {
  return FState.data() + kStateDoubles * std::size_t(channel);
}

}  // namespace marvok
