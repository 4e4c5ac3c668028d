/*
 * Turns a channel mask and count into speaker positions, and those positions into mixing
 * coefficients for mono or stereo. The layout is read from its lowest bit up, one position per
 * channel, and each position is looked up in a table of shares that fills the output rows.
 * DownmixMatrix does not check the layout against the channel count, so a doubtful mask has to go
 * through SpeakerLayout first.
 */
#include "audio/convert/DownmixMatrix.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace marvok {
namespace {

constexpr double Half = 0.5;
constexpr double Minus3dB = 0.70710678118654752440;   // the centre's and the surrounds' level

// What one position gives to the left and the right output, and to the mono one.
struct TShare {
  std::uint32_t Position;
  double Left, Right, Mono;
};

constexpr TShare Shares[] = {
    {SpeakerFrontLeft, 1, 0, Minus3dB},
    {SpeakerFrontRight, 0, 1, Minus3dB},
    {SpeakerFrontCenter, Minus3dB, Minus3dB, 1},
    {SpeakerLowFrequency, 0, 0, 0},
    {SpeakerBackLeft, Minus3dB, 0, Half},
    {SpeakerBackRight, 0, Minus3dB, Half},
    {SpeakerFrontLeftOfCenter, 1, 0, Minus3dB},
    {SpeakerFrontRightOfCenter, 0, 1, Minus3dB},
    {SpeakerBackCenter, Half, Half, Half},
    {SpeakerSideLeft, Minus3dB, 0, Half},
    {SpeakerSideRight, 0, Minus3dB, Half},
};

// Position 0, which a channel past the mask's end gets, matches no entry and ends in the same zero
// shares.
TShare ShareOf(std::uint32_t position) {
  for (const TShare& share : Shares)
    if (share.Position == position) return share;
  return {position, 0, 0, 0};   // top and unnamed positions have no place in the mix
}

}  // namespace

std::uint32_t SpeakerLayout(std::uint32_t mask, std::int32_t channels) {
  if (channels > 0 && std::popcount(mask) == channels) return mask;
  switch (channels) {
    case 1: return SpeakerFrontCenter;
    case 2: return SpeakerFrontLeft | SpeakerFrontRight;
    case 3: return SpeakerFrontLeft | SpeakerFrontRight | SpeakerLowFrequency;
    case 4: return SpeakerFrontLeft | SpeakerFrontRight | SpeakerFrontCenter | SpeakerBackCenter;
    case 5:
      return SpeakerFrontLeft | SpeakerFrontRight | SpeakerFrontCenter | SpeakerBackLeft | SpeakerBackRight;
    case 6:
      return SpeakerFrontLeft | SpeakerFrontRight | SpeakerFrontCenter | SpeakerLowFrequency |
             SpeakerBackLeft | SpeakerBackRight;
    case 7:
      return SpeakerFrontLeft | SpeakerFrontRight | SpeakerFrontCenter | SpeakerLowFrequency |
             SpeakerBackCenter | SpeakerSideLeft | SpeakerSideRight;
    case 8:
      return SpeakerFrontLeft | SpeakerFrontRight | SpeakerFrontCenter | SpeakerLowFrequency |
             SpeakerBackLeft | SpeakerBackRight | SpeakerSideLeft | SpeakerSideRight;
    // With layout 0 no channel has a position, so DownmixMatrix returns only zeros.
    default: return 0;
  }
}

std::vector<float> DownmixMatrix(std::uint32_t layout, std::int32_t channels, std::int32_t outChannels) {
  // Negative counts are clamped before the cast, which would otherwise turn them into huge sizes.
  std::vector<double> rows(std::size_t(std::max(channels, 0)) * std::size_t(std::max(outChannels, 0)), 0.0);
  std::uint32_t rest = layout;
  for (std::int32_t c = 0; c < channels; ++c) {
    // Channel c sits at the lowest position still unused; past the mask's end it has none.
    const std::uint32_t position = rest & (~rest + 1);
    // Clears the bit just taken: 0x107 yields 0x1, 0x2, 0x4, then 0x100. Once rest is 0 it stays
    // 0.
    rest &= rest - 1;
    const TShare share = ShareOf(position);
    if (outChannels == 1) {
      rows[std::size_t(c)] = share.Mono;
    } else if (outChannels == 2) {
      rows[std::size_t(c)] = share.Left;
      rows[std::size_t(channels + c)] = share.Right;
    }
  }
  // Both rows share one divisor, so the left-right balance is kept. FL FR FC BC to stereo sums to
  // 1 + 0.7071 + 0.5 = 2.2071 per row, giving FL 0.4531, FC 0.3204 and BC 0.2265.
  double largest = 0;
  for (std::int32_t o = 0; o < outChannels; ++o) {
    double sum = 0;
    for (std::int32_t c = 0; c < channels; ++c) sum += std::fabs(rows[std::size_t(o * channels + c)]);
    largest = std::max(largest, sum);
  }
  // Quiet rows are not amplified, and an all-zero matrix is not divided by zero: a lone FC to
  // stereo stays at 0.7071 on each side.
  const double divisor = largest > 1 ? largest : 1;
  std::vector<float> matrix(rows.size());
  std::transform(rows.begin(), rows.end(), matrix.begin(), [&](double v) { return float(v / divisor); });
  return matrix;
}

}  // namespace marvok
