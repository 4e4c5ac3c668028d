// The normalising tool against the peers: sox makes the inputs and measures the peak after
// `normalize -m 100%`; ffmpeg's ebur128 filter measures the loudness after `-l`.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"

namespace marvok {
namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string output;
  const int result = test::RunProgram({"sh", "-c", command + " 2>&1"}, &output);
  if (status) *status = result;
  return output;
}

std::string Normalize(const std::string& arguments) {
  int status = -1;
  const std::string output = Shell("'" MARVOK_BIN_DIR "/normalize' " + arguments, &status);   // a path with spaces
  EXPECT_EQ(status, 0) << output;
  return output;
}

// The first number after `label` in a peer's report.
double Figure(const std::string& report, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(label + R"(\s+(-?[0-9.]+|-inf))"))) {
    ADD_FAILURE() << "no '" << label << "' in:\n" << report;
    return NAN;
  }
  return match[1] == "-inf" ? -INFINITY : std::stod(match[1]);
}

class NormalizeInterop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::HaveProgram("sox") || !test::HaveProgram("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
  }
  test::TempDir FFolder;
};

TEST_F(NormalizeInterop, SoxMeasuresFullScaleAfterPeakNormalisation) {
  struct TCase { int Bits; const char* Encoding; int Channels; const char* Volume; };
  const TCase cases[] = {
      {8, "unsigned-integer", 1, "0.3"},
      {16, "signed-integer", 2, "0.3"},
      {16, "signed-integer", 1, "-0.05"},   // inverted: the negative peak leads
      {24, "signed-integer", 2, "0.01"},
      {32, "signed-integer", 2, "0.5"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Channels << " channels, vol " << c.Volume);
    const std::string file = FFolder.File("sox.wav").string();
    Shell("sox -n -r 44100 -c " + std::to_string(c.Channels) + " -b " + std::to_string(c.Bits) + " -e " + c.Encoding +
          " " + file + " synth 1 sine 440 sine 700 vol " + c.Volume);
    const double before = Figure(Shell("sox " + file + " -n stats"), "Pk lev dB");
    Normalize("-m 100% " + file);
    int status = -1;
    const std::string after = Shell("sox " + file + " -n stats", &status);
    ASSERT_EQ(status, 0) << after;
    // One step below full scale is the most a rounded positive peak may fall short by.
    const double lsb = -20 * std::log10(1 - std::ldexp(1.0, 1 - c.Bits));
    const double peak = Figure(after, "Pk lev dB");
    EXPECT_LT(before, -5);
    EXPECT_LE(peak, 0.0);
    EXPECT_GE(peak, -lsb - 0.005) << after;   // sox prints two decimals
    EXPECT_DOUBLE_EQ(Figure(after, "Length s"), 1.0);   // sox reads the whole rewritten file
  }
}

TEST_F(NormalizeInterop, FfmpegMeasuresTheLoudnessTargetOnTheEbuReferenceTone) {
  // The EBU reference: 1 kHz at -23 dBFS, 48 kHz stereo, is -23 LUFS; the same tone 7 dB
  // quieter and louder, and in the wider widths, must land there too. (8-bit
  // samples at -23 dBFS are some nine steps high: their rounding alone moves the loudness.)
  struct TCase { int Bits; const char* Encoding; const char* Volume; };
  const TCase cases[] = {
      {16, "signed-integer", "-23dB"}, {16, "signed-integer", "-30dB"}, {16, "signed-integer", "-16dB"},
      {24, "signed-integer", "-30dB"}, {32, "signed-integer", "-16dB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits at " << c.Volume);
    const std::string file = FFolder.File("tone.wav").string();
    Shell("sox -n -r 48000 -c 2 -b " + std::to_string(c.Bits) + " -e " + c.Encoding + " " + file +
          " synth 5 sine 1000 vol " + c.Volume);
    const std::string line = Normalize("-l -23 " + file);
    const std::string report = Shell("ffmpeg -nostats -hide_banner -i " + file + " -af ebur128 -f null -");
    const std::size_t summary = report.rfind("Integrated loudness:");
    ASSERT_NE(summary, std::string::npos) << report;
    EXPECT_NEAR(Figure(report.substr(summary), "I:"), -23.0, 0.1) << line;
  }
}

}  // namespace
}  // namespace marvok
