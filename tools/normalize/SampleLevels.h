#pragma once
#include <cstdint>
#include <span>

namespace marvok {

// The extremes of integer PCM samples, taken as signed values (8-bit data centred on 128).
struct TPeak {
  std::int64_t MaxPositive = 0;   // 0 when no sample is above zero
  std::int64_t MinNegative = 0;   // 0 when no sample is below zero
};

// Sample widths the level procedures handle: 8 (unsigned), 16, 24 (packed) and 32 bits.
bool LevelWidthSupported(int bitsPerSample);

// The positive and negative full scale of a width: 32767 and -32768 for 16 bits.
std::int64_t PositiveFullScale(int bitsPerSample);
std::int64_t NegativeFullScale(int bitsPerSample);

// Widens `peak` by the samples in `data` (whole samples only; little-endian).
void ScanPeak(std::span<const std::uint8_t> data, int bitsPerSample, TPeak& peak);

// The peak as a fraction of full scale, each side against its own limit, so that a sample
// at 32767 or at -32768 is 1.0.
double PeakFraction(const TPeak& peak, int bitsPerSample);

// The largest gain that brings the peak to `fraction` of full scale without either side
// passing its limit; 0 for a silent peak.
double PeakGain(const TPeak& peak, int bitsPerSample, double fraction);

// Round to nearest, ties to even, for |x| below 2^51; written so that it vectorises.
inline double RoundHalfEven(double x) {
  constexpr double kShift = 6755399441055744.0;   // 1.5 * 2^52
  return (x + kShift) - kShift;   // the sum lies where the spacing of doubles is exactly 1
}

// True when scaling by `gain` leaves every sample within `peak` as it is: the change grows
// with the magnitude, so the two extremes decide.
bool GainChangesNothing(const TPeak& peak, double gain);

// Multiplies every sample by `gain`, rounds to nearest and clamps to the width's range.
void ApplyGain(std::span<std::uint8_t> data, int bitsPerSample, double gain);

}  // namespace marvok
