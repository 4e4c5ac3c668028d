// marvok-convert on compressed input made by a peer encoder, its output read by sox.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";

std::string SoxInfo(const std::filesystem::path& file, const std::string& option) {
  std::string out;
  EXPECT_EQ(RunProgram({"sox", "--i", option, file.string()}, &out), 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ConvertPeers, Mp3InputGoesThroughTheMediaDecoder) {
  if (!HaveProgram("lame") || !HaveProgram("sox")) GTEST_SKIP() << "lame and sox are needed";
  if (!std::filesystem::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so"))
    GTEST_SKIP() << "the media decoder module is not built";
  TempDir d;
  std::vector<std::int16_t> s;
  for (int i = 0; i < 44100; ++i)
    for (int c = 0; c < 2; ++c) s.push_back(std::int16_t(std::lround(8000 * std::sin(0.03 * i + c))));
  WavBuilder().FmtPcm(2, 44100, 16).Data(Pcm16(s)).WriteTo(d.File("in.wav"));
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", d.File("in.wav").string(), d.File("in.mp3").string()}), 0);

  ASSERT_EQ(RunProgram({Program, "convert", d.File("in.mp3").string(), d.File("plain.wav").string()}), 0);
  EXPECT_EQ(SoxInfo(d.File("plain.wav"), "-c"), "2");
  EXPECT_EQ(SoxInfo(d.File("plain.wav"), "-r"), "44100");
  EXPECT_EQ(SoxInfo(d.File("plain.wav"), "-b"), "16");
  EXPECT_GE(std::stol(SoxInfo(d.File("plain.wav"), "-s")), 44100);

  // The product's standard form.
  ASSERT_EQ(RunProgram({Program, "convert", "--bits", "8", "--channels", "1", "--rate", "44100",
                        d.File("in.mp3").string(), d.File("std.wav").string()}),
            0);
  EXPECT_EQ(SoxInfo(d.File("std.wav"), "-c"), "1");
  EXPECT_EQ(SoxInfo(d.File("std.wav"), "-b"), "8");
  EXPECT_EQ(SoxInfo(d.File("std.wav"), "-e"), "Unsigned Integer PCM");

  // A text file with an MP3 name is neither WAV nor decodable: exit 1, nothing written.
  WriteFile(d.File("text.mp3"), Bytes{'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd', '\n'});
  EXPECT_EQ(RunProgram({Program, "convert", d.File("text.mp3").string(), d.File("none.wav").string()}), 1);
  EXPECT_FALSE(std::filesystem::exists(d.File("none.wav")));
}

}  // namespace
}  // namespace marvok::test
