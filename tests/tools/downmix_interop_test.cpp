// marvok-convert -c 1 and -c 2 on files of 3 to 8 channels against ffmpeg's -ac 1 and -ac 2,
// sample by sample: ffmpeg makes each input and its own mix of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ground/LittleEndian.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";

// The mixes may differ from ffmpeg's by this many steps of the file's own width: ffmpeg mixes
// 16-bit samples in fixed point with coefficients rounded to 15 bits, and both of us round the
// result once more; 24-bit samples go through 32-bit floats on both sides.
constexpr std::int64_t ToleranceSteps = 2;

// A distinct tone on each channel, each near full scale, so that a channel sent to the wrong
// side, left out or mixed at another level shows, and so does a mix that is not scaled.
std::string Tones(int channels) {
  std::string expressions;
  for (int c = 0; c < channels; ++c) {
    if (c) expressions += "|";
    expressions += "0.9*sin(2*PI*" + std::to_string(110 + 70 * c) + "*t)";
  }
  return expressions;
}

// The samples of a file as ffmpeg decodes them, widened to 32 bits.
std::vector<std::int32_t> Decoded(const fs::path& file, const TempDir& dir) {
  const fs::path raw = dir.File("decoded.raw");
  EXPECT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-f", "s32le", "-c:a",
                        "pcm_s32le", raw.string()}),
            0);
  const Bytes b = ReadFile(raw);
  std::vector<std::int32_t> samples(b.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = le::I32(&b[4 * i]);
  return samples;
}

struct DownmixCase {
  const char* label;
  const char* layout;   // ffmpeg's name; the input's channel mask
  int channels, bits;
  bool plain;           // a header without a mask: the count alone says the layout
  int outChannels;
};

void PrintTo(const DownmixCase& c, std::ostream* out) { *out << c.label; }

class DownmixAgainstFfmpeg : public testing::TestWithParam<DownmixCase> {};

TEST_P(DownmixAgainstFfmpeg, SampleBySample) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  const DownmixCase c = GetParam();
  TempDir dir;
  const std::string codec = c.bits == 16 ? "pcm_s16le" : "pcm_s24le";
  fs::path input = dir.File("in.wav");
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "aevalsrc=" + Tones(c.channels) + ":s=48000:d=0.5:c=" + c.layout, "-c:a", codec,
                        input.string()}),
            0);
  if (c.plain) {   // the same samples behind a plain header
    const fs::path raw = dir.File("in.raw");
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", input.string(), "-f",
                          c.bits == 16 ? "s16le" : "s24le", raw.string()}),
              0);
    input = dir.File("plain.wav");
    WavBuilder().FmtPcm(std::uint16_t(c.channels), 48000, std::uint16_t(c.bits)).Data(ReadFile(raw)).WriteTo(input);
  }
  const std::string ac = std::to_string(c.outChannels);
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", input.string(), "-ac", ac, "-c:a", codec,
                        dir.File("theirs.wav").string()}),
            0);
  ASSERT_EQ(RunProgram({Program, "convert", "-q", "-c", ac, input.string(), dir.File("ours.wav").string()}), 0);

  const std::vector<std::int32_t> theirs = Decoded(dir.File("theirs.wav"), dir);
  const std::vector<std::int32_t> ours = Decoded(dir.File("ours.wav"), dir);
  ASSERT_EQ(ours.size(), theirs.size());
  ASSERT_EQ(ours.size(), std::size_t(24000 * c.outChannels));
  const int shift = 32 - c.bits;
  std::int64_t worst = 0, peak = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    worst = std::max(worst, std::abs((std::int64_t(ours[i]) - theirs[i]) >> shift));
    peak = std::max(peak, std::abs(std::int64_t(theirs[i]) >> shift));
  }
  EXPECT_LE(worst, ToleranceSteps);
  EXPECT_GT(peak, std::int64_t(1) << (c.bits - 3)) << "the mix is nearly silent; it compares nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DownmixAgainstFfmpeg,
    testing::Values(DownmixCase{"Surround51ToMono", "5.1", 6, 16, false, 1},
                    DownmixCase{"Surround51ToStereo", "5.1", 6, 16, false, 2},
                    DownmixCase{"Surround51SideToMono24", "5.1(side)", 6, 24, false, 1},
                    DownmixCase{"Surround71ToMono", "7.1", 8, 16, false, 1},
                    DownmixCase{"Surround71ToStereo24", "7.1", 8, 24, false, 2},
                    DownmixCase{"Wide71ToStereo", "7.1(wide)", 8, 16, false, 2},
                    DownmixCase{"QuadByItsMaskToMono", "quad", 4, 16, false, 1},
                    DownmixCase{"Surround61ToStereo", "6.1", 7, 16, false, 2},
                    // Without a mask ffmpeg guesses the layout from the count, as we do.
                    DownmixCase{"SixPlainToMono", "5.1", 6, 16, true, 1},
                    DownmixCase{"ThreePlainToStereo", "2.1", 3, 16, true, 2},
                    DownmixCase{"FivePlainToMono", "5.0", 5, 24, true, 1}),
    [](const testing::TestParamInfo<DownmixCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace marvok::test
