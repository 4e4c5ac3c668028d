#include "audio/convert/SampleProcs.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/convert/DownmixMatrix.h"
#include "ground/VectorClones.h"
#include "ground/LittleEndian.h"

// The loops below are written branch-free with plain float/double arithmetic so that the
// compiler can vectorise them; none of the tricks changes a result (the tests compare them
// with the plain rule on every edge value and on random data).
namespace marvok {
namespace {

// Range tests are made on the bit patterns: a float comparison may trap under the default
// floating-point model, which keeps the compiler from turning a selection into vector code.
constexpr std::uint32_t kSignBit = 0x80000000u;
constexpr std::uint32_t kMagnitude = 0x7fffffffu;
constexpr std::uint32_t kOneBits = 0x3f800000u;       // 1.0f
constexpr std::uint32_t kInfinityBits = 0x7f800000u;
constexpr std::uint32_t kTwoPow23Bits = 0x4b000000u;  // 8388608.0f
constexpr std::uint32_t kTwoPow31Bits = 0x4f000000u;  // 2147483648.0f
constexpr std::uint32_t kTwoPowMinus65Bits = 0x1f000000u;

inline std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline float FromBits(std::uint32_t u) { return std::bit_cast<float>(u); }

// a where `pick` holds, else b, by masks rather than a selection: a selection lets the compiler
// move the float-to-integer conversion that follows under a condition, which stops the
// vectoriser (a conversion may trap, so it cannot be made unconditional again).
inline std::uint32_t Blend(bool pick, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(pick);
  return (a & mask) | (b & ~mask);
}

// True for v >= 1.0 and +infinity (a positive sign with a magnitude from 1.0 to infinity).
inline bool AtLeastOne(std::uint32_t u) { return u >= kOneBits && u <= kInfinityBits; }

// An exponent field of 127 or more (|v| >= 1, infinities, NaN) becomes +1.0 for v >= 1.0 and
// -1.0 otherwise; values inside (-1, 1) stay as they are.
inline float ClampUnit(float v) {
  const std::uint32_t u = Bits(v);
  const std::uint32_t limit = Blend(AtLeastOne(u), kOneBits, kOneBits | kSignBit);
  return FromBits(Blend((u & kMagnitude) >= kOneBits, limit, u));
}

// Round to nearest, ties to even: below 2^23 adding 2^23 (with p's sign) leaves no fraction
// bits, so the addition itself rounds. Larger values are integers already.
inline float RoundHalfEven(float p) {
  const float magic = std::copysign(8388608.0f, p);
  const float rounded = (p + magic) - magic;
  return FromBits(Blend((Bits(p) & kMagnitude) < kTwoPow23Bits, Bits(rounded), Bits(p)));
}

// p where `keep` holds, else 0.0, so that a conversion to integer never sees a value out of range.
inline float KeepOrZero(float p, bool keep) { return FromBits(Blend(keep, Bits(p), 0u)); }

// Floor of |p| < 2^31: truncate, then step down when the truncation went up (p negative with a
// fraction). The difference is exact, so its sign bit tells.
inline std::int32_t FloorToInt(float p) {
  const auto t = static_cast<std::int32_t>(p);
  const float up = static_cast<float>(t) - p;
  return t - (static_cast<std::int32_t>(Bits(up)) > 0 ? 1 : 0);
}

}  // namespace

void Pcm8ToFloat(const std::uint8_t* source, float* destination, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i)
    destination[i] = static_cast<float>(source[i]) * 0.0078125f - 1.0f;
}

void Pcm16ToFloat(const std::uint8_t* source, float* destination, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i)
    destination[i] = static_cast<float>(le::I16(source + 2 * i)) * 0x1p-15f;
}

void Pcm24ToFloat(const std::uint8_t* source, float* destination, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i)
    destination[i] = static_cast<float>(le::I24(source + 3 * i)) * 0x1p-23f;
}

void Pcm32ToFloat(const std::uint8_t* source, float* destination, std::int32_t count) {
  // The conversion to float rounds once (ties to even); the power-of-two scale is exact.
  for (std::int32_t i = 0; i < count; ++i)
    destination[i] = static_cast<float>(le::I32(source + 4 * i)) * 0x1p-31f;
}

MARVOK_AVX2_CLONES void FloatToPcm8(const float* source, std::uint8_t* destination, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    const float v = source[i];
    const std::uint32_t u = Bits(v);
    const bool inside = (u & kMagnitude) < kOneBits;   // NaN is outside: it gives 0
    // floor((v + 1) * 128) = 128 + floor(v * 128), and v * 128 is exact in single precision.
    // The extended sum v + 1 rounds to 1 for |v| <= 2^-65; such a v counts as 0.
    const bool counts = inside && (u & kMagnitude) > kTwoPowMinus65Bits;
    const std::int32_t low = 128 + FloorToInt(KeepOrZero(v * 128.0f, counts));
    const std::uint32_t low0 = Blend(inside, static_cast<std::uint32_t>(low), 0u);
    destination[i] = static_cast<std::uint8_t>(Blend(AtLeastOne(u), 255u, low0));
  }
}

MARVOK_AVX2_CLONES void FloatToPcm16(float* source, std::uint8_t* destination, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    const float v = ClampUnit(source[i]);
    source[i] = v;
    const auto r = static_cast<std::int32_t>(RoundHalfEven(v * 32767.0f));
    le::PutI16(destination + 2 * i, static_cast<std::int16_t>(r));
  }
}

void FloatToPcm24(float* source, std::uint8_t* destination, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    const float v = ClampUnit(source[i]);
    source[i] = v;
    le::PutI24(destination + 3 * i, FloorToInt(v * 8388607.0f));
  }
}

void FloatToPcm32(float* source, std::uint8_t* destination, std::int32_t count) {
  // 2147483647 rounds to 2^31 as a float; the single-precision product v * (2^31 - 1) rounds
  // to v * 2^31 for every v, so the exact power of two gives the same product.
  constexpr float kScale = 2147483648.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    const float v = ClampUnit(source[i]);
    source[i] = v;
    const float r = RoundHalfEven(v * kScale);
    const bool top = Bits(r) == kTwoPow31Bits;   // only v = 1.0 reaches 2^31
    const auto inRange = static_cast<std::int32_t>(KeepOrZero(r, !top));
    const std::int32_t out = top ? std::numeric_limits<std::int32_t>::max() : inRange;
    le::PutI32(destination + 4 * i, out);
  }
}

void PcmToFloat(std::int32_t bytesPerSample, const std::uint8_t* source, float* destination,
                std::int32_t count) {
  switch (bytesPerSample) {
    case 1: Pcm8ToFloat(source, destination, count); break;
    case 2: Pcm16ToFloat(source, destination, count); break;
    case 3: Pcm24ToFloat(source, destination, count); break;
    case 4: Pcm32ToFloat(source, destination, count); break;
    default: break;
  }
}

void FloatToPcm(std::int32_t bytesPerSample, float* source, std::uint8_t* destination,
                std::int32_t count) {
  switch (bytesPerSample) {
    case 1: FloatToPcm8(source, destination, count); break;
    case 2: FloatToPcm16(source, destination, count); break;
    case 3: FloatToPcm24(source, destination, count); break;
    case 4: FloatToPcm32(source, destination, count); break;
    default: break;
  }
}

void Float32ToPcm32InPlace(std::uint8_t* buffer, std::int32_t bytes) {
  // floor(v * (2^31 - 1)) exactly, as the 64-bit-mantissa product gives it: v * 2^31 is exact
  // in double and the subtraction of v is kept exact as hi + lo (Fast2Sum, |v * 2^31| >= |v|).
  const std::int32_t count = bytes > 0 ? bytes / 4 : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* p = buffer + 4 * i;
    const float v = le::F32(p);
    const double vd = v;
    const double scaled = vd * 2147483648.0;
    const double hi = scaled - vd;
    const double lo = (scaled - hi) - vd;
    std::int32_t t = static_cast<std::int32_t>(v > -1.0f && v < 1.0f ? hi : 0.0);
    const double tf = t;
    t -= (tf > hi || (tf == hi && lo < 0.0)) ? 1 : 0;
    std::int32_t out = v > -1.0f ? t : std::numeric_limits<std::int32_t>::min();
    out = v >= 1.0f ? std::numeric_limits<std::int32_t>::max() : out;
    le::PutI32(p, out);
  }
}

void Float64ToPcm32InPlace(std::uint8_t* buffer, std::int32_t bytes) {
  // The product of a double and 2^31 - 1 needs 84 bits; it is rounded to the extended format
  // before the floor, as the reference arithmetic does.
  const std::int32_t count = bytes > 0 ? bytes / 8 : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const double v = le::F64(buffer + 8 * i);
    std::int32_t out;
    if (v >= 1.0)
      out = std::numeric_limits<std::int32_t>::max();
    else if (!(v > -1.0))
      out = std::numeric_limits<std::int32_t>::min();
    else
      out = static_cast<std::int32_t>(
          std::floor(static_cast<long double>(v) * 2147483647.0L));
    le::PutI32(buffer + 4 * i, out);
  }
}

void StereoToMono(float* buffer, std::int32_t frames) {
  // Rounding the float sum before halving equals halving the exact sum: the sum of two floats
  // rounds the same from any wider format, and halving is exact.
  // In chunks through a small local buffer: the writes trail the reads, but the compiler
  // cannot see that within one buffer and would not vectorise the plain loop.
  constexpr std::int32_t kChunk = 16;
  std::int32_t i = 0;
  for (; i + kChunk <= frames; i += kChunk) {
    float mean[kChunk];
    const float* pair = buffer + 2 * i;
    for (std::int32_t k = 0; k < kChunk; ++k) mean[k] = (pair[2 * k] + pair[2 * k + 1]) / 2.0f;
    std::memcpy(buffer + i, mean, sizeof mean);
  }
  for (; i < frames; ++i) buffer[i] = (buffer[2 * i] + buffer[2 * i + 1]) / 2.0f;
}

void MonoToStereo(float* buffer, std::int32_t samples) {
  for (std::int32_t i = samples - 1; i >= 0; --i) {
    const float v = buffer[i];
    buffer[2 * i + 1] = v;
    buffer[2 * i] = v;
  }
}

void MixChannels(float* buffer, std::int32_t frames, std::int32_t inChannels, const float* matrix,
                 std::int32_t outChannels) {
  if (outChannels < 1 || outChannels > inChannels || outChannels > MaxMixedChannels) return;
  // A frame's outputs are all formed before any is stored: they overwrite the frame's own
  // first samples, never a later frame's.
  for (std::int32_t i = 0; i < frames; ++i) {
    const float* in = buffer + std::size_t(i) * std::size_t(inChannels);
    float mixed[MaxMixedChannels];
    for (std::int32_t o = 0; o < outChannels; ++o) {
      const float* row = matrix + std::size_t(o) * std::size_t(inChannels);
      float sum = 0;
      for (std::int32_t c = 0; c < inChannels; ++c) sum += row[c] * in[c];
      mixed[o] = sum;
    }
    std::memcpy(buffer + std::size_t(i) * std::size_t(outChannels), mixed, sizeof(float) * std::size_t(outChannels));
  }
}

void DotAccumulate(const float* samples, const float* coefficients, float& accumulator,
                   std::int32_t count) {
  long double sum = accumulator;
  for (std::int32_t i = 0; i < count; ++i)
    sum += static_cast<long double>(samples[i]) * coefficients[i];
  accumulator = static_cast<float>(sum);
}

TGuid GuidFromBytes(const std::uint8_t* bytes) {
  TGuid g;
  g.Data1 = le::U32(bytes);
  g.Data2 = le::U16(bytes + 4);
  g.Data3 = le::U16(bytes + 6);
  std::memcpy(g.Data4, bytes + 8, 8);
  return g;
}

bool GuidsEqual(const TGuid& a, const TGuid& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, 8) == 0;
}

// Every named quantity is a float; each expression is evaluated in extended precision.
TChebyshevSection ChebyshevPolePair(std::int32_t pair, std::int32_t poles, float cutoff,
                                    float ripple) {
  using X = long double;
  constexpr X kPi = 3.14159265359L;
  constexpr X kTwoPi = 6.28318530718L;
  const X np = poles;

  const float theta = static_cast<float>(kPi / (2 * np) + (pair - 1) * kPi / np);
  float rp = static_cast<float>(-std::cos(X(theta)));
  float ip = static_cast<float>(std::sin(X(theta)));

  // Warp the pole positions from a circle to an ellipse for the pass-band ripple.
  const X warp = 100 / (100 - X(ripple));
  const float es = static_cast<float>(std::sqrt(warp * warp - 1));
  const X inv = 1 / X(es);
  const float vx = static_cast<float>((1 / np) * std::log(inv + std::sqrt(inv * inv + 1)));
  float kx = static_cast<float>((1 / np) * std::log(inv + std::sqrt(inv * inv - 1)));
  kx = static_cast<float>((std::exp(X(kx)) + std::exp(-X(kx))) / 2);
  rp = static_cast<float>(X(rp) * ((std::exp(X(vx)) - std::exp(-X(vx))) / 2) / kx);
  ip = static_cast<float>(X(ip) * ((std::exp(X(vx)) + std::exp(-X(vx))) / 2) / kx);

  // s-domain to z-domain (bilinear transform).
  const float t = static_cast<float>(2 * std::tan(X(0.5)));
  const float w = static_cast<float>(kTwoPi * cutoff);
  const float m = static_cast<float>(X(rp) * rp + X(ip) * ip);
  float d = static_cast<float>(4 - 4 * X(rp) * t + X(m) * (X(t) * t));
  const float x0 = static_cast<float>(X(t) * t / d);
  const float x1 = static_cast<float>(2 * X(t) * t / d);
  const float x2 = x0;
  const float y1 = static_cast<float>((8 - 2 * X(m) * (X(t) * t)) / d);
  const float y2 = static_cast<float>((-4 - 4 * X(rp) * t - X(m) * (X(t) * t)) / d);

  // Low-pass to low-pass transform to the wanted cutoff.
  const float k = static_cast<float>(std::sin(0.5L - X(w) / 2) / std::sin(0.5L + X(w) / 2));
  d = static_cast<float>(1 + X(y1) * k - X(y2) * (X(k) * k));
  const X kk = X(k) * k;
  TChebyshevSection s;
  s.A0 = static_cast<float>((x0 - X(x1) * k + X(x2) * kk) / d);
  s.A1 = static_cast<float>((-2 * X(x0) * k + x1 + X(x1) * kk - 2 * X(x2) * k) / d);
  s.A2 = static_cast<float>((X(x0) * kk - X(x1) * k + x2) / d);
  s.B1 = static_cast<float>((2 * X(k) + y1 + X(y1) * kk - 2 * X(y2) * k) / d);
  s.B2 = static_cast<float>((-kk - X(y1) * k + y2) / d);
  return s;
}

void DesignChebyshevFilter(std::int32_t poles, float cutoff, float ripple, std::span<float> a,
                           std::span<float> b) {
  using X = long double;
  const std::size_t n = static_cast<std::size_t>(poles);
  // Indices are shifted by 2 so that the two older taps of every cascade step exist.
  std::vector<float> A(n + 4, 0.0f), B(n + 4, 0.0f), TA(n + 4), TB(n + 4);
  A[2] = 1.0f;
  B[2] = 1.0f;
  for (std::int32_t p = 1; p <= poles / 2; ++p) {
    const TChebyshevSection s = ChebyshevPolePair(p, poles, cutoff, ripple);
    TA = A;
    TB = B;
    for (std::size_t i = 2; i <= n + 3; ++i) {
      A[i] = static_cast<float>(X(s.A0) * TA[i] + X(s.A1) * TA[i - 1] + X(s.A2) * TA[i - 2]);
      B[i] = static_cast<float>(X(TB[i]) - X(s.B1) * TB[i - 1] - X(s.B2) * TB[i - 2]);
    }
  }
  B[2] = 0.0f;
  for (std::size_t i = 0; i <= n; ++i) {
    A[i] = A[i + 2];
    B[i] = -B[i + 3];
  }
  float sa = 0.0f, sb = 0.0f;
  for (std::size_t i = 0; i <= n; ++i) {
    sa += A[i];
    sb += B[i];
  }
  const float gain = static_cast<float>(X(sa) / (1 - X(sb)));
  for (std::size_t i = 0; i <= n; ++i)
    a[i] = static_cast<float>(X(A[i]) / gain);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = B[i];
}

}  // namespace marvok
