#include "tools/normalize/SampleLevels.h"

#include <algorithm>
#include <vector>

#include "ground/LittleEndian.h"

namespace marvok {
namespace {

// One accessor per width, so that each loop below is compiled for its width alone.
struct TPcm8 {
  static constexpr int Bytes = 1;
  static std::int32_t Get(const std::uint8_t* p) { return std::int32_t(p[0]) - 128; }
  static void Put(std::uint8_t* p, std::int32_t v) { p[0] = std::uint8_t(v + 128); }
};
struct TPcm16 {
  static constexpr int Bytes = 2;
  static std::int32_t Get(const std::uint8_t* p) { return le::I16(p); }
  static void Put(std::uint8_t* p, std::int32_t v) { le::PutI16(p, std::int16_t(v)); }
};
struct TPcm24 {
  static constexpr int Bytes = 3;
  static std::int32_t Get(const std::uint8_t* p) { return le::I24(p); }
  static void Put(std::uint8_t* p, std::int32_t v) { le::PutI24(p, v); }
};
struct TPcm32 {
  static constexpr int Bytes = 4;
  static std::int32_t Get(const std::uint8_t* p) { return le::I32(p); }
  static void Put(std::uint8_t* p, std::int32_t v) { le::PutI32(p, v); }
};

template <class Pcm>
void ScanPeakOf(std::span<const std::uint8_t> data, TPeak& peak) {
  const std::size_t count = data.size() / Pcm::Bytes;
  const std::uint8_t* p = data.data();
  std::int32_t high = 0, low = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t s = Pcm::Get(p + i * Pcm::Bytes);
    high = std::max(high, s);
    low = std::min(low, s);
  }
  peak.MaxPositive = std::max<std::int64_t>(peak.MaxPositive, high);
  peak.MinNegative = std::min<std::int64_t>(peak.MinNegative, low);
}

std::int32_t Scaled(std::int32_t sample, double gain, double low, double high) {
  return std::int32_t(std::clamp(RoundHalfEven(double(sample) * gain), low, high));
}

template <class Pcm>
void ApplyGainOf(std::span<std::uint8_t> data, double gain, double low, double high) {
  const std::size_t count = data.size() / Pcm::Bytes;
  std::uint8_t* p = data.data();
  for (std::size_t i = 0; i < count; ++i)
    Pcm::Put(p + i * Pcm::Bytes, Scaled(Pcm::Get(p + i * Pcm::Bytes), gain, low, high));
}

// Eight and sixteen bits have few enough values to look every result up: the table holds
// Scaled of each value, so the bytes are the same, and a lookup costs less than the product,
// the rounding and the clamp (a 4 MB block of 16-bit samples took a third of the time). Below
// twice the table's size the table would cost more than it saves.
template <class Pcm>
void ApplyGainByTable(std::span<std::uint8_t> data, double gain, double low, double high) {
  constexpr std::int32_t kValues = 1 << (8 * Pcm::Bytes), kLowest = -kValues / 2;
  const std::size_t count = data.size() / Pcm::Bytes;
  if (count < 2 * std::size_t(kValues)) return ApplyGainOf<Pcm>(data, gain, low, high);
  std::vector<std::int32_t> table(kValues);
  for (std::int32_t v = 0; v < kValues; ++v) table[std::size_t(v)] = Scaled(v + kLowest, gain, low, high);
  std::uint8_t* p = data.data();
  for (std::size_t i = 0; i < count; ++i)
    Pcm::Put(p + i * Pcm::Bytes, table[std::size_t(Pcm::Get(p + i * Pcm::Bytes) - kLowest)]);
}

}  // namespace

bool LevelWidthSupported(int bitsPerSample) {
  return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

std::int64_t PositiveFullScale(int bitsPerSample) { return (std::int64_t(1) << (bitsPerSample - 1)) - 1; }
std::int64_t NegativeFullScale(int bitsPerSample) { return -(std::int64_t(1) << (bitsPerSample - 1)); }

void ScanPeak(std::span<const std::uint8_t> data, int bitsPerSample, TPeak& peak) {
  switch (bitsPerSample) {
    case 8: ScanPeakOf<TPcm8>(data, peak); break;
    case 16: ScanPeakOf<TPcm16>(data, peak); break;
    case 24: ScanPeakOf<TPcm24>(data, peak); break;
    case 32: ScanPeakOf<TPcm32>(data, peak); break;
    default: break;
  }
}

double PeakFraction(const TPeak& peak, int bitsPerSample) {
  return std::max(double(peak.MaxPositive) / double(PositiveFullScale(bitsPerSample)),
                  double(peak.MinNegative) / double(NegativeFullScale(bitsPerSample)));
}

double PeakGain(const TPeak& peak, int bitsPerSample, double fraction) {
  // Each side may reach its own limit: the smaller of the two gains keeps both inside.
  double gain = 0;
  if (peak.MaxPositive > 0)
    gain = fraction * double(PositiveFullScale(bitsPerSample)) / double(peak.MaxPositive);
  if (peak.MinNegative < 0) {
    const double negative = fraction * double(NegativeFullScale(bitsPerSample)) / double(peak.MinNegative);
    gain = gain > 0 ? std::min(gain, negative) : negative;
  }
  return gain;
}

bool GainChangesNothing(const TPeak& peak, double gain) {
  return RoundHalfEven(double(peak.MaxPositive) * gain) == double(peak.MaxPositive) &&
         RoundHalfEven(double(peak.MinNegative) * gain) == double(peak.MinNegative);
}

void ApplyGain(std::span<std::uint8_t> data, int bitsPerSample, double gain) {
  const double low = double(NegativeFullScale(bitsPerSample));
  const double high = double(PositiveFullScale(bitsPerSample));
  switch (bitsPerSample) {
    case 8: ApplyGainByTable<TPcm8>(data, gain, low, high); break;
    case 16: ApplyGainByTable<TPcm16>(data, gain, low, high); break;
    case 24: ApplyGainOf<TPcm24>(data, gain, low, high); break;
    case 32: ApplyGainOf<TPcm32>(data, gain, low, high); break;
    default: break;
  }
}

}  // namespace marvok
