// Hot code: see the note in SampleProcs.cpp.
#pragma GCC optimize("O3")
// The vector helpers below are internal and inlined; their calling convention never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "audio/convert/TChebyshevCascade.h"

#include <cstring>

#include "audio/convert/SampleProcs.h"

namespace marvok {
namespace {

// Four lanes, one per stage. The stages run skewed by one sample: in one step stage s works
// on sample j - s, so that its input (the output of stage s - 1) came from the step before and
// the four lanes are independent within a step.
using v4d = double __attribute__((vector_size(32)));
using v4f = float __attribute__((vector_size(16)));
using v4i = std::int32_t __attribute__((vector_size(16)));
using v4l = std::int64_t __attribute__((vector_size(32)));

constexpr std::int32_t kLanes = 4;
constexpr std::size_t kStateDoubles = 2 * TChebyshevCascade::kPoles * kLanes;

struct TLanes {
  v4d x[4];   // x[k]: the stage's input delayed by k + 1 samples
  v4d y[4];   // y[k]: its output delayed by k + 1 samples
};

struct TTaps {
  v4d a[5];
  v4d b[4];
  float ar[5];   // reversed, oldest tap first, for the extended sums
  float br[4];
};

inline v4d Splat(double d) { return v4d{d, d, d, d}; }
inline v4d Abs(v4d v) { return (v4d)((v4l)v & 0x7fffffffffffffffLL); }
inline v4d Select(v4l mask, v4d a, v4d b) { return (v4d)(((v4l)a & mask) | ((v4l)b & ~mask)); }
using v2l = std::int64_t __attribute__((vector_size(16)));
inline bool Any(v4i m) {
  const v2l pair = (v2l)m;
  return (pair[0] | pair[1]) != 0;
}
// Element by element: GCC 12 turns __builtin_convertvector of four floats into two halves.
inline v4d Widen(v4f f) { return v4d{f[0], f[1], f[2], f[3]}; }

// Rounds each lane to float (returned widened back to double). `unsure` marks the lanes whose
// error bound straddles a rounding boundary: the extended sum could round otherwise there.
// The double sum of at most five exact products (and a float) is within 5 * 2^-53 of their
// magnitude sum; the extended one within 4 * 2^-64; 2^-50 covers both and the rounding of
// the bounds themselves.
inline v4d RoundChecked(v4d sum, v4d magnitude, v4i& unsure) {
  const v4d e = magnitude * 0x1p-50;
  const v4f lo = __builtin_convertvector(sum - e, v4f);
  const v4f hi = __builtin_convertvector(sum + e, v4f);
  unsure = (v4i)lo != (v4i)hi;   // bit patterns, so that -0 and +0 differ
  return Widen(__builtin_convertvector(sum, v4f));
}

inline void Unpack(const v4d (&v)[4], double* out) {
  for (std::int32_t k = 0; k < 4; ++k)
    for (std::int32_t lane = 0; lane < kLanes; ++lane) out[k * kLanes + lane] = v[k][lane];
}

// The extended sums for the unsure lanes, exactly as the reference arithmetic forms them.
[[gnu::noinline, gnu::cold]] void FeedForwardExtended(const double* x, const double* xnew,
                                                     const TTaps& t, const std::int32_t* unsure,
                                                     double* ff, std::int64_t& count) {
  for (std::int32_t lane = 0; lane < kLanes; ++lane) {
    if (!unsure[lane]) continue;
    const float window[5] = {float(x[3 * kLanes + lane]), float(x[2 * kLanes + lane]),
                             float(x[1 * kLanes + lane]), float(x[lane]), float(xnew[lane])};
    float acc = 0.0f;
    DotAccumulate(window, t.ar, acc, 5);
    ff[lane] = acc;
    ++count;
  }
}

[[gnu::noinline, gnu::cold]] void FeedBackExtended(const double* y, const double* ffIn,
                                                  const TTaps& t, const std::int32_t* unsure,
                                                  double* out, std::int64_t& count) {
  for (std::int32_t lane = 0; lane < kLanes; ++lane) {
    if (!unsure[lane]) continue;
    const float window[4] = {float(y[3 * kLanes + lane]), float(y[2 * kLanes + lane]),
                             float(y[1 * kLanes + lane]), float(y[lane])};
    float acc = float(ffIn[lane]);
    DotAccumulate(window, t.br, acc, 4);
    out[lane] = acc;
    ++count;
  }
}

// One skewed step of all four stages; returns stage 4's output. Inactive lanes (the ramp at
// either end of a block) keep their state.
template <bool Masked>
[[gnu::always_inline]] inline double Step(TLanes& s, double in, const TTaps& t, v4l active,
                                          v4i activeNarrow, std::int64_t& count) {
  const v4d xnew = __builtin_shuffle(s.y[0], Splat(in), v4l{4, 0, 1, 2});
  const v4d p0 = t.a[0] * xnew, p1 = t.a[1] * s.x[0], p2 = t.a[2] * s.x[1];
  const v4d p3 = t.a[3] * s.x[2], p4 = t.a[4] * s.x[3];
  // The extended accumulator starts at +0, so an all-zero sum is +0 here too.
  const v4d ffSum = (((p4 + p3) + (p2 + p1)) + 0.0) + p0;
  const v4d ffMagnitude = ((Abs(p4) + Abs(p3)) + (Abs(p2) + Abs(p1))) + Abs(p0);
  v4i unsure;
  v4d ff = RoundChecked(ffSum, ffMagnitude, unsure);
  if (Masked) unsure &= activeNarrow;
  if (__builtin_expect(Any(unsure), 0)) {
    double xs[4 * kLanes], xn[kLanes], f[kLanes];
    std::int32_t u[kLanes];
    Unpack(s.x, xs);
    for (std::int32_t lane = 0; lane < kLanes; ++lane) {
      xn[lane] = xnew[lane];
      f[lane] = ff[lane];
      u[lane] = unsure[lane];
    }
    FeedForwardExtended(xs, xn, t, u, f, count);
    ff = v4d{f[0], f[1], f[2], f[3]};
  }

  const v4d q0 = t.b[0] * s.y[0], q1 = t.b[1] * s.y[1];
  const v4d q2 = t.b[2] * s.y[2], q3 = t.b[3] * s.y[3];
  const v4d fbSum = ff + ((q3 + q2) + (q1 + q0));
  const v4d fbMagnitude = Abs(ff) + ((Abs(q3) + Abs(q2)) + (Abs(q1) + Abs(q0)));
  v4d y = RoundChecked(fbSum, fbMagnitude, unsure);
  if (Masked) unsure &= activeNarrow;
  if (__builtin_expect(Any(unsure), 0)) {
    double ys[4 * kLanes], f[kLanes], out[kLanes];
    std::int32_t u[kLanes];
    Unpack(s.y, ys);
    for (std::int32_t lane = 0; lane < kLanes; ++lane) {
      f[lane] = ff[lane];
      out[lane] = y[lane];
      u[lane] = unsure[lane];
    }
    FeedBackExtended(ys, f, t, u, out, count);
    y = v4d{out[0], out[1], out[2], out[3]};
  }

  if (Masked) {
    for (std::int32_t k = 3; k > 0; --k) {
      s.x[k] = Select(active, s.x[k - 1], s.x[k]);
      s.y[k] = Select(active, s.y[k - 1], s.y[k]);
    }
    s.x[0] = Select(active, xnew, s.x[0]);
    s.y[0] = Select(active, y, s.y[0]);
  } else {
    s.x[3] = s.x[2]; s.x[2] = s.x[1]; s.x[1] = s.x[0]; s.x[0] = xnew;
    s.y[3] = s.y[2]; s.y[2] = s.y[1]; s.y[1] = s.y[0]; s.y[0] = y;
  }
  return y[3];
}

// Runs G channels in lockstep over one block: a ramp of three masked steps at either end
// lets every stage see exactly the block's samples.
template <int G>
[[gnu::always_inline]] inline void FilterLanes(double* const* state, const TTaps& t,
                                               const float* const* in, float* const* out,
                                               std::int32_t frames, std::int64_t& count) {
  TLanes s[G];
  for (int g = 0; g < G; ++g) std::memcpy(&s[g], state[g], sizeof(TLanes));
  for (std::int32_t j = 0; j < frames + 3; ++j) {
    double y[G];
    if (j >= 3 && j < frames) {
      for (int g = 0; g < G; ++g) y[g] = Step<false>(s[g], in[g][j], t, v4l{}, v4i{}, count);
    } else {
      v4l active;
      v4i narrow;
      for (std::int32_t lane = 0; lane < kLanes; ++lane) {
        const bool on = j - lane >= 0 && j - lane < frames;
        active[lane] = on ? -1 : 0;
        narrow[lane] = on ? -1 : 0;
      }
      for (int g = 0; g < G; ++g)
        y[g] = Step<true>(s[g], j < frames ? in[g][j] : 0.0, t, active, narrow, count);
    }
    if (j >= 3)
      for (int g = 0; g < G; ++g) out[g][j - 3] = float(y[g]);
  }
  for (int g = 0; g < G; ++g) std::memcpy(state[g], &s[g], sizeof(TLanes));
}

// The processors this runs on have AVX2 as a rule; the vector code then takes half the
// instructions. Both versions compute the same values (no fused operations).
[[gnu::target_clones("avx2", "default")]] void FilterOne(double* state, const TTaps& t,
                                                         const float* in, float* out,
                                                         std::int32_t frames, std::int64_t& count) {
  double* const states[1] = {state};
  const float* const ins[1] = {in};
  float* const outs[1] = {out};
  FilterLanes<1>(states, t, ins, outs, frames, count);
}

[[gnu::target_clones("avx2", "default")]] void FilterTwo(double* state0, double* state1,
                                                         const TTaps& t, const float* in0,
                                                         const float* in1, float* out0, float* out1,
                                                         std::int32_t frames, std::int64_t& count) {
  double* const states[2] = {state0, state1};
  const float* const ins[2] = {in0, in1};
  float* const outs[2] = {out0, out1};
  FilterLanes<2>(states, t, ins, outs, frames, count);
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
  return t;
}

}  // namespace

void TChebyshevCascade::Design(float cutoff, std::int32_t channels) {
  DesignChebyshevFilter(kPoles, cutoff, 5.0f, FA, FB);
  FState.assign(kStateDoubles * std::size_t(channels), 0.0);
}

void TChebyshevCascade::Release() { FState = {}; }

void TChebyshevCascade::Filter(std::int32_t channel, const float* in, float* out,
                               std::int32_t frames) {
  const TTaps t = MakeTaps(FA, FB);
  FilterOne(FState.data() + kStateDoubles * std::size_t(channel), t, in, out, frames, FExtendedSums);
}

void TChebyshevCascade::Filter(std::int32_t channel, const float* in0, const float* in1,
                               float* out0, float* out1, std::int32_t frames) {
  const TTaps t = MakeTaps(FA, FB);
  double* s = FState.data() + kStateDoubles * std::size_t(channel);
  FilterTwo(s, s + kStateDoubles, t, in0, in1, out0, out1, frames, FExtendedSums);
}

}  // namespace marvok
