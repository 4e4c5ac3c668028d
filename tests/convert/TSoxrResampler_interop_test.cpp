// The high-quality resampler against sox's `rate -v`, the same kind of filter made
// independently: the two outputs have the same length and differ only by rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/convert/TSoxrResampler.h"
#include "tests/convert/FixedInput.h"
#include "tests/support/Programs.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::PcmBytes;
using test::PcmValues;

// Two tones well inside the lower rate's band, and quiet noise, as 16-bit mono.
std::vector<std::int32_t> Programme(int frames, int rate) {
  std::mt19937 rng{unsigned(rate)};
  std::normal_distribution<double> noise(0.0, 30.0);
  const double low = 440, high = 0.35 * std::min(rate, 44100);
  std::vector<std::int32_t> out;
  for (int i = 0; i < frames; ++i)
    out.push_back(std::int32_t(std::lrint(9000 * std::sin(2 * M_PI * low * i / rate) +
                                          6000 * std::sin(2 * M_PI * high * i / rate) + noise(rng))));
  return out;
}

TEST(TSoxrResampler, AgreesWithSoxRateV) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is needed";
  const test::TempDir dir;
  for (auto [inRate, outRate] : {std::pair{8000, 44100}, std::pair{22050, 44100}, std::pair{48000, 44100},
                                 std::pair{96000, 44100}, std::pair{44100, 8000}}) {
    const int frames = 3 * inRate + 11;
    const auto in = PcmBytes(16, Programme(frames, inRate));
    test::WriteFile(dir.File("in.raw"), in);
    ASSERT_EQ(test::RunProgram({"sox", "-D", "-t", "raw", "-r", std::to_string(inRate), "-e", "signed", "-b", "16",
                                "-c", "1", dir.File("in.raw").string(), "-t", "raw", dir.File("sox.raw").string(),
                                "rate", "-v", std::to_string(outRate)}),
              0);
    const auto sox = PcmValues(16, test::ReadFile(dir.File("sox.raw")));

    test::TFixedInput input(16, 1, inRate, in);
    TSoxrResampler rs;
    rs.SetInput(&input);
    rs.SetOutSampleRate(std::uint32_t(outRate));
    const auto ours = PcmValues(16, test::ReadAll(rs, 4096));

    ASSERT_EQ(ours.size(), sox.size()) << inRate << " -> " << outRate;
    // The first and last 20 ms left out: how the filters start from silence and end differs.
    const std::size_t edge = std::size_t(outRate / 50);
    double signal = 0, difference = 0;
    for (std::size_t i = edge; i + edge < ours.size(); ++i) {
      signal += double(sox[i]) * sox[i];
      difference += double(ours[i] - sox[i]) * (ours[i] - sox[i]);
    }
    // Rounding to 16 bits on both sides alone leaves about -85 dB here.
    EXPECT_LT(10 * std::log10(difference / signal), -80) << inRate << " -> " << outRate;
  }
}

}  // namespace
}  // namespace marvok
