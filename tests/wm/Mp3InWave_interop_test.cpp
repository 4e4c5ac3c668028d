// WAV files whose data are MPEG Layer III (format tag 0x55), as ffmpeg writes them and with
// headers built by hand: they read with the frames and samples of ffmpeg's decode of the same
// file, decoded as they are read (the open counts the frames from their headers).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <map>

#include "audio/wave/MpegFrames.h"
#include "audio/wave/TWavDataReader.h"
#include "audio/wave/TWaveIn.h"
#include "platform/base/MediaModule.h"
#include "ground/EAuException.h"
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

// Where the payload of a RIFF file's first chunk `id` starts.
std::size_t PayloadAt(const Bytes& file, const std::string& id) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, &file[at + 4], 4);
    if (std::equal(id.begin(), id.end(), file.begin() + std::ptrdiff_t(at))) return at + 8;
    at = at + 8 + size + (size & 1);
  }
  return file.size();
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

// One read cycle, with what the input says at its end, before EndRead closes the file.
struct TCycle {
  Bytes Pcm;
  bool ExactAtEnd = false;
  bool EndedShort = false;
  std::int64_t TotalAtEnd = 0;
  std::int64_t DecodedAtEnd = 0;
};

TCycle ReadCycle(TWaveIn& in) {
  TCycle cycle;
  in.BeginRead();
  for (;;) {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = 16384;
    in.ReadData(data, bytes);
    if (bytes <= 0) break;
    cycle.Pcm.insert(cycle.Pcm.end(), data, data + bytes);
  }
  cycle.ExactAtEnd = in.LengthIsExact();
  cycle.EndedShort = in.EndedShort;
  cycle.TotalAtEnd = in.TotalBytes;
  cycle.DecodedAtEnd = in.DecodedBytes();
  in.EndRead();
  return cycle;
}

// A memory image of a file whose reads fail from byte `FailFrom` on, as a bad sector does.
class TFailingStream : public TStream {
public:
  explicit TFailingStream(Bytes bytes) : FBytes(std::move(bytes)) {}
  std::int64_t FailFrom = INT64_MAX;
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (FAt + count > FailFrom) throw EAuException("Input/output error");
    const std::int64_t n = std::clamp<std::int64_t>(std::int64_t(FBytes.size()) - FAt, 0, count);
    std::memcpy(buffer, FBytes.data() + FAt, std::size_t(n));
    FAt += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FAt = offset + (origin == TSeekOrigin::soCurrent ? FAt : origin == TSeekOrigin::soEnd ? Size() : 0);
    return FAt;
  }
  std::int64_t Size() override { return std::int64_t(FBytes.size()); }
  void SetSize(std::int64_t) override {}

private:
  Bytes FBytes;
  std::int64_t FAt = 0;
};

class Mp3InWave : public ::testing::Test {
protected:
  void SetUp() override {
    LoadMediaModule();
    ASSERT_TRUE(MediaModuleLoaded()) << "decoder module not found at " << MediaModulePath();
  }
  // An MP3-in-WAV file made by ffmpeg from a sox sound; `toPipe`: written to a pipe.
  std::string Make(const std::string& name, int channels, int rate, const std::vector<std::string>& quality,
                   bool toPipe = false, const std::string& seconds = "2.5") {
    const std::string wav = Dir.File(name + ".src.wav").string(), out = Dir.File(name + ".wav").string();
    std::vector<std::string> sox = {"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                                    wav, "synth", seconds, "sine", "200-2000"};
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

// ffmpeg's files, mono and stereo, 8000 to 48000 Hz (MPEG-1, 2 and 2.5), constant and
// variable bit rate: the PCM format, the information text, the length counted at open, and
// ffmpeg's own frames and samples, read and converted.
TEST_F(Mp3InWave, FilesMadeByFfmpegReadAsTheirDecode) {
  struct Case { const char* name; int channels, rate; std::vector<std::string> quality; };
  const Case cases[] = {
      {"mono8k-cbr", 1, 8000, {"-b:a", "16k"}},     {"stereo11k-vbr", 2, 11025, {"-q:a", "6"}},
      {"mono22k-cbr", 1, 22050, {"-b:a", "32k"}},   {"stereo22k-vbr", 2, 22050, {"-q:a", "5"}},
      {"mono44k-vbr", 1, 44100, {"-q:a", "2"}},     {"stereo44k-cbr", 2, 44100, {"-b:a", "128k"}},
      {"mono48k-cbr", 1, 48000, {"-b:a", "64k"}},   {"stereo48k-vbr", 2, 48000, {"-q:a", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Make(c.name, c.channels, c.rate, c.quality);
    ASSERT_EQ(Chunks(test::ReadFile(file)).count("fact"), 1u);
    const Bytes reference = FfmpegPcm(file);
    ASSERT_GT(reference.size(), std::size_t(c.rate) * c.channels * 4);
    TWaveIn in;
    in.SetFileName(file);
    ASSERT_TRUE(in.Valid()) << in.FailureReason();
    EXPECT_EQ(in.WavType(), TWavType::wtACM);
    EXPECT_EQ(in.GetChannels(), c.channels);
    EXPECT_EQ(in.GetSampleRate(), c.rate);
    EXPECT_EQ(in.GetBitsPerSample(), 16);
    EXPECT_EQ(in.TotalBytes, std::int64_t(reference.size()));   // counted from the frame headers
    EXPECT_FALSE(in.LengthIsExact());                             // until the end shows it
    const TCycle cycle = ReadCycle(in);
    EXPECT_EQ(cycle.Pcm.size(), reference.size());
    EXPECT_TRUE(cycle.Pcm == reference);
    EXPECT_TRUE(cycle.ExactAtEnd);
    EXPECT_EQ(cycle.DecodedAtEnd, std::int64_t(reference.size()));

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
    const TCycle cycle = ReadCycle(in);
    EXPECT_EQ(cycle.Pcm.size(), reference.size());
    EXPECT_TRUE(cycle.Pcm == reference);
    EXPECT_TRUE(cycle.ExactAtEnd);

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
  cases.push_back({"no fact chunk", test::WavBuilder().Chunk("fmt ", fmt).Data(data), true});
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

// Opening counts the frames and decodes nothing, and no scratch file is made: the decoder runs
// only as the data are read, a part at a time. The data do not seek (a seek is refused and
// reading goes on from where it was).
TEST_F(Mp3InWave, OpeningDecodesNothingAndReadingDecodesAsItGoes) {
  const std::string made = Make("life", 2, 44100, {"-b:a", "128k"}, false, "20");
  const Bytes reference = FfmpegPcm(made);
  const int before = OpenDescriptors();
  TWaveIn in;
  in.SetFileName(made);
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(OpenDescriptors(), before + 1);   // the file alone
  EXPECT_EQ(in.GetChannels(), 2);
  EXPECT_EQ(in.TotalBytes, std::int64_t(reference.size()));
  EXPECT_EQ(in.DecodedBytes(), 0);
  in.BeginRead();
  EXPECT_EQ(in.DecodedBytes(), 0);
  EXPECT_FALSE(in.Seek(44100));
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 16384;
  in.ReadData(data, bytes);
  ASSERT_EQ(bytes, 16384);
  EXPECT_TRUE(std::equal(data, data + bytes, reference.begin()));
  EXPECT_GT(in.DecodedBytes(), 0);
  EXPECT_LT(in.DecodedBytes(), std::int64_t(reference.size()) / 8);   // a part, not the whole
  EXPECT_EQ(OpenDescriptors(), before + 1);
  in.EndRead();   // the end of the read cycle closes the file
  EXPECT_EQ(OpenDescriptors(), before);
}

// A frame that decodes to nothing (its side information damaged, its header whole) makes the
// counted length too long: the data still run to what the decoder gives, as ffmpeg's, the
// input does not call that ending short, and the length it gives at the end is the real one.
// A conversion holds ffmpeg's samples and no silence in place of the missing frame.
TEST_F(Mp3InWave, ALengthCountedWrongGivesWayToTheDecode) {
  const std::string made = Make("damaged", 1, 44100, {"-b:a", "64k"});
  Bytes file = test::ReadFile(made);
  std::size_t at = PayloadAt(file, "data");
  TMpegFrameHeader header;
  for (int frame = 0; frame < 40; ++frame) {   // to the 40th frame, past the encoder's start
    ASSERT_TRUE(ReadMpegFrameHeader(&file[at], header));
    at += std::size_t(header.Bytes);
  }
  ASSERT_TRUE(ReadMpegFrameHeader(&file[at], header));
  std::fill(file.begin() + std::ptrdiff_t(at + 4), file.begin() + std::ptrdiff_t(at + 40), 0xFF);
  const auto damaged = Dir.File("damaged-frame.wav");
  test::WriteFile(damaged, file);
  const Bytes reference = FfmpegPcm(damaged.string());

  TWaveIn in;
  in.SetFileName(damaged.string());
  ASSERT_TRUE(in.Valid());
  const std::int64_t counted = in.TotalBytes;
  ASSERT_GT(counted, std::int64_t(reference.size()));   // the fixture's point: the count is off
  const TCycle cycle = ReadCycle(in);
  EXPECT_TRUE(cycle.Pcm == reference);
  EXPECT_FALSE(cycle.ExactAtEnd);
  EXPECT_FALSE(cycle.EndedShort);
  EXPECT_EQ(cycle.TotalAtEnd, std::int64_t(reference.size()));

  const std::string converted = Dir.File("damaged.pcm.wav").string();
  ASSERT_EQ(RunProgram({std::string(MARVOK_BIN_DIR) + "/marvok-convert", "convert", "-q", damaged.string(), converted}),
            0);
  const Bytes written = test::ReadFile(converted);
  EXPECT_EQ(Chunks(written).at("data"), reference);
}

// A read that fails in the data chunk is an error, at open (where the frames are counted) and
// while decoding; never the end of the data.
TEST_F(Mp3InWave, AReadErrorInTheDataIsAnError) {
  const std::string made = Make("readerror", 2, 22050, {"-b:a", "64k"}, false, "10");
  const Bytes file = test::ReadFile(made);
  const std::map<std::string, Bytes> chunks = Chunks(file);
  const Bytes fmt = chunks.at("fmt ");
  const std::int64_t dataSize = std::int64_t(chunks.at("data").size());
  const std::int64_t dataAt = std::int64_t(PayloadAt(file, "data"));
  const auto reader = [&](TFailingStream& stream) {
    return MakeMp3DataReader({stream, TWavFormat::FromPayload(fmt, false), dataAt, dataSize});
  };
  {
    TFailingStream stream(file);
    stream.FailFrom = dataAt + dataSize / 2;
    EXPECT_THROW(reader(stream)->Open(), EAuException);
  }
  TFailingStream stream(file);
  const auto data = reader(stream);
  ASSERT_TRUE(data->Open().Valid);
  stream.FailFrom = dataAt + dataSize / 2;
  std::vector<std::uint8_t> buffer(TWaveIn::BufferSize);
  std::int64_t delivered = 0;
  try {
    for (std::int32_t n; (n = data->RefillExchange(buffer)) > 0;) delivered += n;
    ADD_FAILURE() << "the data ended after " << delivered << " bytes";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "Input/output error");
  }
  EXPECT_GT(delivered, 0);
}

// Without the module such files are not valid, as the reader says why; PCM files read as ever.
TEST_F(Mp3InWave, ModuleMissing) {
  const std::string made = Make("nomodule", 1, 22050, {"-b:a", "32k"});
  const std::string path = MediaModulePath();
  UnloadMediaModule();
  SetMediaModulePath(Dir.File("absent/marvok_media.so").string());
  TWaveIn in;
  in.SetFileName(made);
  EXPECT_FALSE(in.Valid());
  EXPECT_NE(in.FailureReason().find("is missing"), std::string::npos) << in.FailureReason();
  const auto pcm = Dir.File("pcm.wav");
  test::WavBuilder().FmtPcm(1, 8000, 16).Data(test::Pattern(800)).WriteTo(pcm);
  TWaveIn plain;
  plain.SetFileName(pcm.string());
  EXPECT_TRUE(plain.Valid());
  SetMediaModulePath(path);
  in.SetFileName(made);
  EXPECT_TRUE(in.Valid());
}
