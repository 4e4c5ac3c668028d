#pragma once
#include <cstdint>
#include <string>

#include "ground/EAuException.h"

// Checks and arithmetic shared by the two converters.
namespace marvok {

// The highest sample rate the pipeline converts (and the command line accepts).
inline constexpr std::uint32_t MaxSampleRate = 768000;

// The converters have a conversion for these widths only; anything else (also a width that
// marks float data) would index past the sample procedures or divide by zero.
inline void RequireSampleWidth(std::int32_t bits, const char* side) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    throw EAuException("Unsupported " + std::string(side) + " sample width: " +
                       std::to_string(bits) + " bits (8, 16, 24 or 32 expected)");
}

inline void RequireChannels(std::int32_t channels, std::int32_t most) {
  if (channels < 1 || channels > most)
    throw EAuException("Unsupported channel count: " + std::to_string(channels) + " (1 to " +
                       std::to_string(most) + " expected)");
}

// numerator / denominator (> 0) rounded to the nearest integer, halves to the even neighbour.
inline std::int64_t DivideRoundHalfEven(std::int64_t numerator, std::int64_t denominator) {
  std::int64_t q = numerator / denominator;
  std::int64_t r = numerator % denominator;
  if (r < 0) {   // make the remainder non-negative so that q is the floor
    r += denominator;
    --q;
  }
  if (2 * r > denominator || (2 * r == denominator && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace marvok
