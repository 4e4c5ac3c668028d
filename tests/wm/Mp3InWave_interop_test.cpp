// WAV files whose data are MPEG Layer III (format tag 0x55), as ffmpeg writes them and with
// headers built by hand: they read like the PCM file their conversion gives, with the frames
// and samples of ffmpeg's decode of the same file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <map>

#include "audio/wave/TWaveConverter.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wm/wmfintf.h"
#include "platform/base/AuFileStream.h"
#include "platform/base/MediaModule.h"
#include "tests/support/Programs.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

using namespace marvok;
using test::Bytes;
using test::RunProgram;

namespace {

Bytes FfmpegPcm(const std::string& file) {
  std::string pcm;
  if (RunProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "s16le", "-acodec", "pcm_s16le", "-"}, &pcm) != 0) return {};
  return Bytes(pcm.begin(), pcm.end());
}

// The payloads of a RIFF file's top-level chunks by identifier (the last of each).
std::map<std::string, Bytes> Chunks(const Bytes& file) {
  std::map<std::string, Bytes> chunks;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::string id(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 4));
    std::uint32_t size = 0;
    std::memcpy(&size, &file[at + 4], 4);
    const std::size_t end = std::min(file.size(), at + 8 + size);
    chunks[id] = Bytes(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(end));
    at = at + 8 + size + (size & 1);
  }
  return chunks;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

class Mp3InWave : public ::testing::Test {
protected:
  void SetUp() override {
    LoadWMRuntime();
    ASSERT_TRUE(WMRuntimeLoaded) << "decoder module not found at " << WMRuntimeModulePath();
  }
  // An MP3-in-WAV file made by ffmpeg from a sox sound; `toPipe`: written to a pipe.
  std::string Make(const std::string& name, int channels, int rate, const std::vector<std::string>& quality,
                   bool toPipe = false) {
    const std::string wav = Dir.File(name + ".src.wav").string(), out = Dir.File(name + ".wav").string();
    std::vector<std::string> sox = {"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                                    wav, "synth", "2.5", "sine", "200-2000"};
    if (channels == 2) sox.insert(sox.end(), {"sine", "3000-300"});
    sox.insert(sox.end(), {"vol", "0.5"});
    EXPECT_EQ(RunProgram(sox), 0);
    std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame"};
    ffmpeg.insert(ffmpeg.end(), quality.begin(), quality.end());
    ffmpeg.insert(ffmpeg.end(), {"-f", "wav", toPipe ? "-" : out});
    std::string piped;
    EXPECT_EQ(RunProgram(ffmpeg, toPipe ? &piped : nullptr), 0);
    if (toPipe) test::WriteFile(out, Bytes(piped.begin(), piped.end()));
    return out;
  }
  test::TempDir Dir;
};

}  // namespace

// ffmpeg's files, mono and stereo, 22050, 44100 and 48000 Hz, constant and variable bit rate:
// the converted PCM format, the information text, and ffmpeg's own frames and samples.
TEST_F(Mp3InWave, FilesMadeByFfmpegReadAsTheirDecode) {
  struct Case { const char* name; int channels, rate; std::vector<std::string> quality; };
  const Case cases[] = {
      {"mono22k-cbr", 1, 22050, {"-b:a", "32k"}},   {"stereo22k-vbr", 2, 22050, {"-q:a", "5"}},
      {"mono44k-vbr", 1, 44100, {"-q:a", "2"}},     {"stereo44k-cbr", 2, 44100, {"-b:a", "128k"}},
      {"mono48k-cbr", 1, 48000, {"-b:a", "64k"}},   {"stereo48k-vbr", 2, 48000, {"-q:a", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Make(c.name, c.channels, c.rate, c.quality);
    const Bytes reference = FfmpegPcm(file);
    ASSERT_GT(reference.size(), std::size_t(c.rate) * c.channels * 4);
    TWaveIn in;
    in.SetFileName(file);
    ASSERT_TRUE(in.Valid()) << in.FailureReason();
    EXPECT_EQ(in.WavType(), TWavType::wtACM);
    EXPECT_EQ(in.GetChannels(), c.channels);
    EXPECT_EQ(in.GetSampleRate(), c.rate);
    EXPECT_EQ(in.GetBitsPerSample(), 16);
    EXPECT_EQ(in.TotalBytes, std::int64_t(reference.size()));   // what the decoder produced
    EXPECT_TRUE(in.LengthIsExact());
    const Bytes ours = test::ReadAll(in);
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);

    std::string info;
    ASSERT_EQ(RunProgram({std::string(MARVOK_BIN_DIR) + "/marvok-convert", "info", file}, &info), 0);
    EXPECT_NE(info.find("Canais: \t\t" + std::to_string(c.channels) + " ch"), std::string::npos) << info;
    EXPECT_NE(info.find("Amostragem: \t" + std::to_string(c.rate) + " hz"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits: \t\t16 bits"), std::string::npos) << info;
    EXPECT_NE(info.find("Formato: \tACM"), std::string::npos) << info;

    const std::string converted = Dir.File(std::string(c.name) + ".pcm.wav").string();
    ASSERT_EQ(RunProgram({std::string(MARVOK_BIN_DIR) + "/marvok-convert", "convert", file, converted}), 0);
    EXPECT_TRUE(FfmpegPcm(converted) == reference);
  }
}

// Written to a pipe, ffmpeg cannot seek back: no fact chunk, RIFF and data sizes left at
// 0xFFFFFFFF. Such a file reads, and converts, as ffmpeg decodes it.
TEST_F(Mp3InWave, FilesFfmpegWritesToAPipeReadAsTheirDecode) {
  struct Case { const char* name; int channels, rate; std::vector<std::string> quality; };
  const Case cases[] = {{"pipe-mono22k-cbr", 1, 22050, {"-b:a", "32k"}}, {"pipe-stereo44k-vbr", 2, 44100, {"-q:a", "2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Make(c.name, c.channels, c.rate, c.quality, true);
    const Bytes image = test::ReadFile(file);
    const std::map<std::string, Bytes> chunks = Chunks(image);
    ASSERT_EQ(chunks.count("fact"), 0u);
    ASSERT_EQ(chunks.count("data"), 1u);
    std::uint32_t riff = 0, dataSize = 0;
    std::memcpy(&riff, &image[4], 4);
    const std::size_t dataAt = image.size() - chunks.at("data").size();
    std::memcpy(&dataSize, &image[dataAt - 4], 4);
    ASSERT_EQ(riff, 0xFFFFFFFFu);
    ASSERT_EQ(dataSize, 0xFFFFFFFFu);

    const Bytes reference = FfmpegPcm(file);
    ASSERT_GT(reference.size(), std::size_t(c.rate) * c.channels * 4);
    TWaveIn in;
    in.SetFileName(file);
    ASSERT_TRUE(in.Valid()) << in.FailureReason();
    EXPECT_EQ(in.WavType(), TWavType::wtACM);
    EXPECT_EQ(in.GetChannels(), c.channels);
    EXPECT_EQ(in.GetSampleRate(), c.rate);
    EXPECT_EQ(in.TotalBytes, std::int64_t(reference.size()));
    const Bytes ours = test::ReadAll(in);
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);

    const std::string converted = Dir.File(std::string(c.name) + ".pcm.wav").string();
    ASSERT_EQ(RunProgram({std::string(MARVOK_BIN_DIR) + "/marvok-convert", "convert", file, converted}), 0);
    EXPECT_TRUE(FfmpegPcm(converted) == reference);
  }
}

// Headers built by hand around the fmt payload and the data of one of ffmpeg's files: the
// chunks are walked by their sizes, so "data" inside an earlier payload is not a data chunk,
// and a fmt payload longer than the 129-byte format block is refused.
TEST_F(Mp3InWave, HandBuiltHeaders) {
  const std::string made = Make("source", 2, 44100, {"-b:a", "96k"});
  const Bytes reference = FfmpegPcm(made);
  std::map<std::string, Bytes> chunks = Chunks(test::ReadFile(made));
  ASSERT_EQ(chunks.count("fmt "), 1u);
  ASSERT_EQ(chunks.count("data"), 1u);
  const Bytes fmt = chunks["fmt "], data = chunks["data"];
  ASSERT_EQ(fmt.size(), 30u);   // the usual MPEG Layer III format block
  Bytes fact(4);
  const std::uint32_t frames = std::uint32_t(reference.size() / 4);
  std::memcpy(fact.data(), &frames, 4);
  Bytes decoy = {'x', 'y'};
  const Bytes fake = {'d', 'a', 't', 'a', 0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  decoy.insert(decoy.end(), fake.begin(), fake.end());
  Bytes longFmt = fmt;
  longFmt.resize(200, 0);

  struct Case { const char* name; test::WavBuilder wav; bool valid; };
  std::vector<Case> cases;
  cases.push_back({"fmt of 30 bytes", test::WavBuilder().Chunk("fmt ", fmt).Chunk("fact", fact).Data(data), true});
  cases.push_back({"fmt of 16 bytes", test::WavBuilder().Chunk("fmt ", Bytes(fmt.begin(), fmt.begin() + 16))
                                          .Chunk("fact", fact).Data(data), true});
  cases.push_back({"LIST before the data", test::WavBuilder().Chunk("fmt ", fmt).Chunk("fact", fact)
                                               .List("Gravador 1.0").Data(data), true});
  cases.push_back({"\"data\" inside an earlier payload", test::WavBuilder().Chunk("fmt ", fmt).Chunk("fact", fact)
                                                             .Chunk("JUNK", decoy).Data(data), true});
  cases.push_back({"fmt of 200 bytes", test::WavBuilder().Chunk("fmt ", longFmt).Chunk("fact", fact).Data(data), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Dir.File("built.wav");
    c.wav.WriteTo(path);
    TWaveIn in;
    in.SetFileName(path.string());
    ASSERT_EQ(in.Valid(), c.valid) << in.FailureReason();
    if (!c.valid) {
      EXPECT_NE(in.FailureReason().find("longer than a format block"), std::string::npos) << in.FailureReason();
      continue;
    }
    EXPECT_EQ(in.GetChannels(), 2);
    EXPECT_EQ(in.GetSampleRate(), 44100);
    const Bytes ours = test::ReadAll(in);
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);
  }
}

// The converter alone, in its calling order: the image's sizes are the decoded length, its
// format the suggested PCM one, and the format block is copied as loaded.
TEST_F(Mp3InWave, ConverterMakesTheImageOfTheDecodedLength) {
  const std::string made = Make("conv", 1, 22050, {"-b:a", "32k"});
  const Bytes reference = FfmpegPcm(made);
  TAuFileStream source(made, TAuFileIn::OpenMode);
  const std::string imagePath = Dir.File("image.wav").string();
  TAuFileStream image(imagePath, TAuFileStream::fmCreate);
  TWaveConverter converter(image);
  ASSERT_TRUE(converter.LoadWave(source)) << converter.ErrorText();
  EXPECT_EQ(converter.SourceFormat[0], 0x55);
  EXPECT_EQ(converter.SourceFormat[16], 12);   // the extra size of the 30-byte block, copied
  ASSERT_EQ(converter.SuggestTarget(), 0u) << converter.ErrorText();
  EXPECT_EQ(converter.TargetFormat[0], 1);
  ASSERT_EQ(converter.ConvertToPCM(), 0u) << converter.ErrorText();
  EXPECT_EQ(converter.ContentsSize(), std::int64_t(reference.size()));
  ASSERT_EQ(converter.SaveWave(image), 0u) << converter.ErrorText();
  const Bytes written = test::ReadFile(imagePath);
  ASSERT_EQ(written.size(), 44 + reference.size());
  std::uint32_t riff = 0, dataSize = 0;
  std::memcpy(&riff, &written[4], 4);
  std::memcpy(&dataSize, &written[40], 4);
  EXPECT_EQ(riff, written.size() - 8);
  EXPECT_EQ(dataSize, reference.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), written.begin() + 44));
  EXPECT_EQ(FfmpegPcm(imagePath), reference);
}

// A write error while the image is saved is reported, not swallowed.
TEST_F(Mp3InWave, FailedImageWriteIsReported) {
  const std::string made = Make("full", 1, 22050, {"-b:a", "32k"});
  TAuFileStream source(made, TAuFileIn::OpenMode);
  TAuFileStream scratch(Dir.File("scratch.wav").string(), TAuFileStream::fmCreate);
  TWaveConverter converter(scratch);
  ASSERT_TRUE(converter.LoadWave(source));
  ASSERT_EQ(converter.SuggestTarget(), 0u);
  ASSERT_EQ(converter.ConvertToPCM(), 0u);
  TAuFileStream full("/dev/full", 1);
  EXPECT_NE(converter.SaveWave(full), 0u);
  EXPECT_NE(converter.ErrorText().find("writing the converted image failed"), std::string::npos) << converter.ErrorText();
}

// The image is made once per open and goes with the close; the file does not seek.
TEST_F(Mp3InWave, ImageLivesWhileTheFileIsOpenAndSeekIsRefused) {
  const std::string made = Make("life", 2, 44100, {"-b:a", "128k"});
  const int before = OpenDescriptors();
  TWaveIn in;
  in.SetFileName(made);
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(OpenDescriptors(), before + 2);   // the file and its image
  in.GetChannels();   // open already: no second image
  EXPECT_EQ(OpenDescriptors(), before + 2);
  in.BeginRead();
  EXPECT_FALSE(in.Seek(44100));
  in.EndRead();   // the end of the read cycle closes the file
  EXPECT_EQ(OpenDescriptors(), before);
}

// Without the module such files are not valid, as the reader says why; PCM files read as ever.
TEST_F(Mp3InWave, ModuleMissing) {
  const std::string made = Make("nomodule", 1, 22050, {"-b:a", "32k"});
  const std::string path = WMRuntimeModulePath();
  UnloadWMRuntime();
  SetWMRuntimeModulePath(Dir.File("absent/marvok_media.so").string());
  TWaveIn in;
  in.SetFileName(made);
  EXPECT_FALSE(in.Valid());
  EXPECT_NE(in.FailureReason().find("is missing"), std::string::npos) << in.FailureReason();
  const auto pcm = Dir.File("pcm.wav");
  test::WavBuilder().FmtPcm(1, 8000, 16).Data(test::Pattern(800)).WriteTo(pcm);
  TWaveIn plain;
  plain.SetFileName(pcm.string());
  EXPECT_TRUE(plain.Valid());
  SetWMRuntimeModulePath(path);
  in.SetFileName(made);
  EXPECT_TRUE(in.Valid());
}
