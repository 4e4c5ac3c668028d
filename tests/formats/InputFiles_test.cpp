#include "audio/formats/InputFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "audio/core/TAuFileIn.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/WaveInfo.h"
#include "audio/wm/TMP3In.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {

const Bytes Wav = WavBuilder().FmtPcm(2, 22050, 16).Data(Pattern(400)).Build();
const Bytes Id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 1, 2, 3};
// The big-endian form: the media decoder would read its samples byte-swapped.
const Bytes Rifx = WavBuilder().BigEndian().FmtPcm(2, 22050, 16).Data(Pattern(400)).Build();
const Bytes RifxIma = WavBuilder().BigEndian().FmtImaAdpcm(1, 8000, 256, 505).Fact(505).Data(Bytes(256, 0)).Build();
const Bytes Text = {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', '\n'};

// Puts filler in front of the given bytes: with a count of 100, the RIFF header starts at offset
// 100 instead of 0.
Bytes Prefixed(std::size_t count, const Bytes& rest) {
  Bytes b(count + rest.size(), 0x11);
  std::copy(rest.begin(), rest.end(), b.begin() + std::ptrdiff_t(count));
  return b;
}

// The content alone decides, whatever the name: a WAV file the reader takes is the WAV
// reader's, and the reader that does not get the file is left naming none.
TEST(ChooseInput, TheWavReaderTakesEveryWavFileItReadsWhateverItsName) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"song.wav", Wav},
      {"song.WAV", Wav},
      {"wave-inside.mp3", Wav},
      {"sound.bin", Wav},
      {"late-header.bin", Prefixed(100, Wav)},
      {"no-extension", Wav},
      {"rifx.aif", Rifx},
  };
  TempDir d;
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    WriteFile(d.File(name), content);
    TWaveIn wave;
    TMP3In compressed;
    compressed.SetFileName(d.File("song.wav").string());   // a name left from before goes
    EXPECT_EQ(ChooseInput(wave, compressed, d.File(name).string()), TInputKind::Wave);
    EXPECT_EQ(wave.FileName(), d.File(name).string());
    EXPECT_EQ(wave.GetChannels(), 2);
    EXPECT_EQ(compressed.FileName(), "");
  }
}

// A refusal carries its kind, which front ends word by; the reader's own reason beside the
// whole text.
TEST(ChooseInput, RefusalsCarryTheirKind) {
  struct TCase {
    const char* name;
    std::optional<Bytes> content;   // none: the file does not exist
    TInputRefusal refusal;
    const char* text;               // empty: any
    const char* readerReason;
  };
  const std::vector<TCase> cases = {
      {"cut.wav", Bytes(Wav.begin(), Wav.begin() + 30), TInputRefusal::Wave, "not a usable WAV file", ""},
      // A RIFX kind the reader refuses is never handed to the decoder, which reads RIFX byte-swapped.
      {"rifx-ima.wav", RifxIma, TInputRefusal::Wave, "an IMA ADPCM WAV file: its big-endian (RIFX) form is not decoded",
       "an IMA ADPCM WAV file: its big-endian (RIFX) form is not decoded"},
      // A format neither reader decodes: the WAV reader's named reason stands.
      {"unknown.wav", WavBuilder().Fmt(0x7A7A, 1, 8000, 8).Data(Pattern(100)).Build(), TInputRefusal::Wave,
       "a WAV file of format tag 0x7A7A: data of this format are not decoded",
       "a WAV file of format tag 0x7A7A: data of this format are not decoded"},
      {"renamed.wav", Text, TInputRefusal::NotSound, "not a WAV file, nor a sound file the media decoder reads", ""},
      {"tag-only.mp3", Id3, TInputRefusal::Compressed, "not a WAV file, nor a sound file the media decoder reads", ""},
      {"missing.wav", std::nullopt, TInputRefusal::NotRegular, "", ""},
  };
  TempDir d;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) WriteFile(d.File(c.name), *c.content);
    TWaveIn wave;
    TMP3In compressed;
    try {
      ChooseInput(wave, compressed, d.File(c.name).string());
      ADD_FAILURE() << "taken";
    } catch (const EInputRefused& e) {
      EXPECT_EQ(e.Refusal(), c.refusal);
      if (*c.text) {
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.ReaderReason(), c.readerReason);
      } else {
        EXPECT_STRNE(e.what(), "");
      }
    }
    EXPECT_EQ(wave.FileName(), "");
    EXPECT_EQ(compressed.FileName(), "");
  }
  TWaveIn wave;
  TMP3In compressed;
  try {
    ChooseInput(wave, compressed, d.Path().string());
    ADD_FAILURE() << "a folder was taken";
  } catch (const EInputRefused& e) {
    EXPECT_EQ(e.Refusal(), TInputRefusal::NotRegular);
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
  // A format the reader does not decode goes to the media decoder (GSM 6.10 decodes any
  // bits); where that fails too, the reader's named reason stands.
  WriteFile(d.File("gsm.wav"), WavBuilder().Fmt(0x0031, 1, 8000, 0, 65, {2, 0, 0x40, 0x01}).Data(Pattern(650)).Build());
  const std::unique_ptr<TAuFileIn> gsm = OpenInputFile(d.File("gsm.wav").string(), failure);
  ASSERT_NE(dynamic_cast<TMP3In*>(gsm.get()), nullptr) << failure;
  EXPECT_EQ(gsm->GetSampleRate(), 8000);
  WriteFile(d.File("gsm-empty.wav"), WavBuilder().Fmt(0x0031, 1, 8000, 0, 65, {2, 0, 0x40, 0x01}).Build());
  EXPECT_EQ(OpenInputFile(d.File("gsm-empty.wav").string(), failure), nullptr);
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
