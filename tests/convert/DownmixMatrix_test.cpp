/*
 * Checks the choice of a speaker layout and the coefficients that mix it down to one or two
 * channels. SpeakerLayout turns a channel mask and a count into a layout, and DownmixMatrix turns
 * that layout into one row per output channel, with one coefficient per input channel in the order
 * of the mask's bits. The last test chains the two and shows that the usual layouts cannot exceed
 * full scale.
 */
#include "audio/convert/DownmixMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace marvok {
namespace {

TEST(SpeakerLayout, TheFilesMaskWhenItFitsElseTheUsualLayout) {
  struct Case {
    std::uint32_t mask;
    std::int32_t channels;
    std::uint32_t want;
  };
  // Each set bit names one speaker, and a mask counts only if it has as many bits as there are
  // channels. Nine channels without a mask give 0, no layout.
  for (const Case& c : std::vector<Case>{{0x60F, 6, 0x60F},   // 5.1 with side surrounds
                                         {0x33, 4, 0x33},     // quad
                                         {0x7, 6, 0x3F},      // names 3 of 6: not used
                                         {0xFFF, 6, 0x3F},    // names 12
                                         {0, 3, 0xB},
                                         {0, 4, 0x107},
                                         {0, 5, 0x37},
                                         {0, 6, 0x3F},
                                         {0, 7, 0x70F},
                                         {0, 8, 0x63F},
                                         {0, 9, 0},
                                         {0x3FFFF, 18, 0x3FFFF}})
    EXPECT_EQ(SpeakerLayout(c.mask, c.channels), c.want) << std::hex << c.mask << " " << std::dec << c.channels;
}

TEST(DownmixMatrix, StatedCoefficients) {
  struct Case {
    const char* label;
    std::uint32_t layout;
    std::int32_t channels, outChannels;
    std::vector<double> want;
  };
  // In 5.1 to stereo, the left row weighs front 1, centre 0.7071 and surround 0.7071. Their sum,
  // 2.4142, divides each: 0.4142, 0.2929, 0.2929. The mono row is the mean of both rows.
  for (const Case& c : std::vector<Case>{
           {"5.1 to mono", 0x3F, 6, 1, {0.2071, 0.2071, 0.2929, 0, 0.1464, 0.1464}},
           {"5.1 to stereo", 0x60F, 6, 2, {0.4142, 0, 0.2929, 0, 0.2929, 0, 0, 0.4142, 0.2929, 0, 0, 0.2929}},
           {"7.1 to mono", 0x63F, 8, 1, {0.1602, 0.1602, 0.2265, 0, 0.1133, 0.1133, 0.1133, 0.1133}},
           {"7.1 to stereo", 0x63F, 8, 2,
            {0.3204, 0, 0.2265, 0, 0.2265, 0, 0.2265, 0, 0, 0.3204, 0.2265, 0, 0, 0.2265, 0, 0.2265}},
           // Front left and right of centre go whole to their side.
           {"7.1 wide to stereo", 0xFF, 8, 2,
            {0.2929, 0, 0.2071, 0, 0.2071, 0, 0.2929, 0, 0, 0.2929, 0.2071, 0, 0, 0.2071, 0, 0.2929}},
           {"6.1 to mono", 0x70F, 7, 1, {0.1807, 0.1807, 0.2555, 0, 0.1277, 0.1277, 0.1277}},
           {"stereo to mono: the mean", 0x3, 2, 1, {0.5, 0.5}},
           // A row whose sum stays at 1 or below is not scaled up.
           {"2.1 to stereo", 0xB, 3, 2, {1, 0, 0, 0, 1, 0}},
           {"centre and top centre to mono", 0x804, 2, 1, {1, 0}},
       }) {
    SCOPED_TRACE(c.label);
    const std::vector<float> got = DownmixMatrix(c.layout, c.channels, c.outChannels);
    ASSERT_EQ(got.size(), c.want.size());
    // The expected values are rounded to four decimals, hence half a unit of the last.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 5e-5) << i;
  }
}

TEST(DownmixMatrix, NoUsualLayoutCanLeaveTheRange) {
  for (std::int32_t channels = 3; channels <= MaxMixedChannels; ++channels)
    for (std::int32_t out : {1, 2}) {
      const std::vector<float> m = DownmixMatrix(SpeakerLayout(0, channels), channels, out);
      double largest = 0;
      for (std::int32_t o = 0; o < out; ++o) {
        double sum = 0;
        // Row o starts at o * channels. The sum of magnitudes is the most a row can put out when
        // every input is at full scale.
        for (std::int32_t c = 0; c < channels; ++c) sum += std::fabs(m[std::size_t(o * channels + c)]);
        largest = std::max(largest, sum);
      }
      EXPECT_NEAR(largest, 1.0, 1e-6) << channels << " to " << out;
    }
}

}  // namespace
}  // namespace marvok
