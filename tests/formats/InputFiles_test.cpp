#include "audio/formats/InputFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "audio/core/TAuFileIn.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/WaveInfo.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {

const Bytes Wav = WavBuilder().FmtPcm(2, 22050, 16).Data(Pattern(400)).Build();
const Bytes Id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 1, 2, 3};
const Bytes MpegFrame = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes Flac = {'f', 'L', 'a', 'C', 0, 0, 0, 34, 0, 0, 0, 0};
// The big-endian form: the media decoder would read its samples byte-swapped.
const Bytes Rifx = WavBuilder().BigEndian().FmtPcm(2, 22050, 16).Data(Pattern(400)).Build();
const Bytes RifxIma = WavBuilder().BigEndian().FmtImaAdpcm(1, 8000, 256, 505).Fact(505).Data(Bytes(256, 0)).Build();
const Bytes Text = {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', '\n'};

Bytes Prefixed(std::size_t count, const Bytes& rest) {
  Bytes b(count + rest.size(), 0x11);
  std::copy(rest.begin(), rest.end(), b.begin() + std::ptrdiff_t(count));
  return b;
}

// The extension is the hint, the content decides where it contradicts it.
TEST(InputKindOf, ContentDecidesWhereTheExtensionIsWrong) {
  struct TCase {
    const char* name;
    std::optional<Bytes> content;   // none: the file does not exist
    TInputKind expected;
  };
  const std::vector<TCase> cases = {
      {"song.wav", Wav, TInputKind::Wave},
      {"song.WAV", Wav, TInputKind::Wave},
      {"renamed-mp3.wav", Id3, TInputKind::Compressed},
      {"bare-frames.wav", MpegFrame, TInputKind::Compressed},
      {"flac.wav", Flac, TInputKind::Compressed},
      {"broken.wav", Text, TInputKind::Wave},   // the WAV reader says why it cannot read it
      {"missing.wav", std::nullopt, TInputKind::Wave},
      {"wave-inside.mp3", Wav, TInputKind::Compressed},   // the media decoder reads WAV too
      {"song.mp3", Id3, TInputKind::Compressed},
      {"sound.bin", Wav, TInputKind::Wave},
      {"late-header.bin", Prefixed(100, Wav), TInputKind::Wave},
      {"sound.ogg", Text, TInputKind::Compressed},
      {"no-extension", Wav, TInputKind::Wave},
      {"rifx.wav", Rifx, TInputKind::Wave},
      {"rifx.aif", Rifx, TInputKind::Wave},
      {"rifx-ima.wav", RifxIma, TInputKind::Wave},   // refused by the WAV reader, by name
  };
  TempDir d;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = d.File(c.name);
    if (c.content) WriteFile(path, *c.content);
    EXPECT_EQ(InputKindOf(path.string()), c.expected);
  }
}

TEST(OpenInputFile, WavFilesGetTheWavReaderAndBrokenOnesAReason) {
  TempDir d;
  WriteFile(d.File("a.wav"), Wav);
  WriteFile(d.File("cut.wav"), Bytes(Wav.begin(), Wav.begin() + 30));
  std::string failure;
  const std::unique_ptr<TAuFileIn> in = OpenInputFile(d.File("a.wav").string(), failure);
  ASSERT_NE(dynamic_cast<TWaveIn*>(in.get()), nullptr);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(in->GetChannels(), 2);
  // A RIFF/WAVE file the reader refuses is never handed to the media decoder.
  EXPECT_EQ(OpenInputFile(d.File("cut.wav").string(), failure), nullptr);
  EXPECT_EQ(failure, "not a usable WAV file");
  // A format the reader does not decode is named, and not handed on either.
  WriteFile(d.File("gsm.wav"), WavBuilder().Fmt(0x0031, 1, 8000, 0, 65, {2, 0, 0x40, 0x01}).Data(Pattern(650)).Build());
  EXPECT_EQ(OpenInputFile(d.File("gsm.wav").string(), failure), nullptr);
  EXPECT_EQ(failure, "a GSM 6.10 WAV file: data of this format are not decoded");
  EXPECT_EQ(OpenInputFile(d.File("none.wav").string(), failure), nullptr);
  EXPECT_FALSE(failure.empty());
  // RIFX is the WAV reader's too, and a kind of it the reader refuses is not handed on.
  WriteFile(d.File("rifx.wav"), Rifx);
  const std::unique_ptr<TAuFileIn> rifx = OpenInputFile(d.File("rifx.wav").string(), failure);
  ASSERT_NE(dynamic_cast<TWaveIn*>(rifx.get()), nullptr) << failure;
  EXPECT_EQ(rifx->TotalBytes, 400);
  WriteFile(d.File("rifx-ima.wav"), RifxIma);
  EXPECT_EQ(OpenInputFile(d.File("rifx-ima.wav").string(), failure), nullptr);
  EXPECT_EQ(failure, "an IMA ADPCM WAV file: its big-endian (RIFX) form is not decoded");
}

TEST(FileInformationText, FiveLinesWithTheCallersLineEnd) {
  TempDir d;
  WriteFile(d.File("a.wav"), Wav);
  TWaveIn in;
  in.SetFileName(d.File("a.wav").string());
  EXPECT_EQ(FileInformationText("a.wav", in),
            "Arquivo: \ta.wav\nCanais: \t\t2 ch\nAmostragem: \t22050 hz\nBits: \t\t16 bits\n"
            "Formato: \tWindows PCM");
  EXPECT_EQ(FileInformationText("x", 1, 8000, 8, "IEEE Float", "\r\n"),
            "Arquivo: \tx\r\nCanais: \t\t1 ch\r\nAmostragem: \t8000 hz\r\nBits: \t\t8 bits\r\n"
            "Formato: \tIEEE Float");
  WriteFile(d.File("rifx.wav"), Rifx);
  in.SetFileName(d.File("rifx.wav").string());
  EXPECT_EQ(FileInformationText("rifx.wav", in),
            "Arquivo: \trifx.wav\nCanais: \t\t2 ch\nAmostragem: \t22050 hz\nBits: \t\t16 bits\n"
            "Formato: \tWindows PCM (big-endian)");
}

}  // namespace
}  // namespace marvok::test
