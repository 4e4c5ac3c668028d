#include "audio/formats/InputFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "audio/core/TAuFileIn.h"
#include "audio/wm/TMP3In.h"
#include "tests/support/Programs.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"

namespace marvok::test {
namespace {

// GSM 6.10 data in a WAV file, which our WAV reader has no decoder for, are decoded by the
// media decoder, sample for sample as ffmpeg decodes them (sox's last packet is a byte short:
// ffmpeg reports it and decodes the rest, as we do).
TEST(ChooseInput, GsmInWavGoesToTheMediaDecoder) {
  if (!HaveProgram("sox") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
  if (!std::filesystem::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so"))
    GTEST_SKIP() << "the media decoder module is not built";
  TempDir d;
  const std::string gsm = d.File("gsm.wav").string();
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-e", "gsm-full-rate", gsm, "synth", "1.3", "sine", "300-2000"}), 0);
  std::string expected;
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "quiet", "-i", gsm, "-f", "s16le", "-"}, &expected), 0);
  ASSERT_GT(expected.size(), 20000u);
  std::string failure;
  const std::unique_ptr<TAuFileIn> in = OpenInputFile(gsm, failure);
  ASSERT_NE(dynamic_cast<TMP3In*>(in.get()), nullptr) << failure;
  EXPECT_EQ(in->GetChannels(), 1);
  EXPECT_EQ(in->GetSampleRate(), 8000);
  EXPECT_EQ(in->GetBitsPerSample(), 16);
  const std::vector<std::uint8_t> got = ReadAll(*in);
  EXPECT_TRUE(got == std::vector<std::uint8_t>(expected.begin(), expected.end()))
      << got.size() << " bytes against ffmpeg's " << expected.size();
}

}  // namespace
}  // namespace marvok::test
