// The big-endian form of WAV (RIFX): every header field big-endian, samples wider than a byte
// too. The reader delivers what it delivers for the same sound in the little-endian form.
#include <gtest/gtest.h>

#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;
using test::SwapEach;
using test::WavBuilder;

struct WaveInBigEndian : ::testing::Test {
  test::TempDir dir;
  int files = 0;
  std::string Put(const WavBuilder& b) {
    const auto path = dir.File("f" + std::to_string(files++) + ".wav");
    b.WriteTo(path);
    return path.string();
  }
};

// Extensible sub-formats as big-endian writers store them: sox swaps only the tag's two
// bytes; a writer that swaps every field of the identifier.
Bytes SoxSubFormat(std::uint16_t tag) {
  Bytes guid = WavBuilder::SubFormatPcm();
  guid[0] = std::uint8_t(tag >> 8);
  guid[1] = std::uint8_t(tag);
  return guid;
}
Bytes SwappedSubFormat(std::uint16_t tag) {
  return {0, 0, std::uint8_t(tag >> 8), std::uint8_t(tag), 0x00, 0x00, 0x00, 0x10,
          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}

TEST_F(WaveInBigEndian, EachSampleKindReadsAsItsLittleEndianForm) {
  const Bytes pcm = test::Pattern(24 * 40);   // whole frames of every width and count here
  const std::vector<float> f32 = {0.0f, 1.0f, -1.0f, -0.5f, 0.5f, 0.25f, 2.0f, -3.0f};
  const std::vector<double> f64 = {0.0, 1.0, -1.0, -0.5, 0.5, 0.25, 1e-9, -1e-9};
  const Bytes codes = test::Pattern(256);
  const struct {
    const char* name;
    WavBuilder little, big;
    TWavType type;
  } cases[] = {
      {"pcm8 stereo (bytes as they are)", WavBuilder().FmtPcm(2, 11025, 8).Data(pcm),
       WavBuilder().BigEndian().FmtPcm(2, 11025, 8).Data(pcm), TWavType::wtPCM},
      {"pcm16 stereo", WavBuilder().FmtPcm(2, 44100, 16).Data(pcm),
       WavBuilder().BigEndian().FmtPcm(2, 44100, 16).Data(SwapEach(pcm, 2)), TWavType::wtPCM},
      {"pcm24 mono", WavBuilder().FmtPcm(1, 48000, 24).Data(pcm),
       WavBuilder().BigEndian().FmtPcm(1, 48000, 24).Data(SwapEach(pcm, 3)), TWavType::wtPCM},
      {"pcm32 6ch", WavBuilder().FmtPcm(6, 48000, 32).Data(pcm),
       WavBuilder().BigEndian().FmtPcm(6, 48000, 32).Data(SwapEach(pcm, 4)), TWavType::wtPCM},
      {"float32", WavBuilder().FmtFloat(2, 44100, 32).Data(test::Float32(f32)),
       WavBuilder().BigEndian().FmtFloat(2, 44100, 32).Data(SwapEach(test::Float32(f32), 4)), TWavType::wtIEEEFloat},
      {"float64", WavBuilder().FmtFloat(1, 44100, 64).Data(test::Float64(f64)),
       WavBuilder().BigEndian().FmtFloat(1, 44100, 64).Data(SwapEach(test::Float64(f64), 8)), TWavType::wtIEEEFloat},
      {"a-law (bytes as they are)", WavBuilder().Fmt(6, 2, 8000, 8).Data(codes),
       WavBuilder().BigEndian().Fmt(6, 2, 8000, 8).Data(codes), TWavType::wtALaw},
      {"extensible pcm24, sox's sub-format",
       WavBuilder().FmtExtensible(2, 8000, 24, WavBuilder::SubFormatPcm(), 24, 3).Data(pcm),
       WavBuilder().BigEndian().FmtExtensible(2, 8000, 24, SoxSubFormat(1), 24, 3).Data(SwapEach(pcm, 3)),
       TWavType::wtExtPCM},
      {"extensible float32, every field swapped",
       WavBuilder().FmtExtensible(1, 8000, 32, WavBuilder::SubFormatFloat()).Data(test::Float32(f32)),
       WavBuilder().BigEndian().FmtExtensible(1, 8000, 32, SwappedSubFormat(3)).Data(SwapEach(test::Float32(f32), 4)),
       TWavType::wtExtIEEEFloat},
      // Sizes of the chunks passed over are big-endian too (a little-endian read would skip
      // megabytes), and an odd one is followed by its pad byte.
      {"pcm16 after a fact, a LIST and an odd chunk",
       WavBuilder().FmtPcm(2, 8000, 16).Fact(240).List("x").Chunk("odd ", test::Pattern(3)).Data(pcm),
       WavBuilder().BigEndian().FmtPcm(2, 8000, 16).Fact(240).List("x").Chunk("odd ", test::Pattern(3))
           .Data(SwapEach(pcm, 2)),
       TWavType::wtPCM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWaveIn little, big;
    little.SetFileName(Put(c.little));
    big.SetFileName(Put(c.big));
    ASSERT_TRUE(little.Valid());
    ASSERT_TRUE(big.Valid()) << big.FailureReason();
    EXPECT_TRUE(big.BigEndian());
    EXPECT_FALSE(little.BigEndian());
    EXPECT_EQ(big.WavType(), c.type);
    EXPECT_EQ(big.GetChannels(), little.GetChannels());
    EXPECT_EQ(big.GetSampleRate(), little.GetSampleRate());
    EXPECT_EQ(big.GetBitsPerSample(), little.GetBitsPerSample());
    EXPECT_EQ(big.CodedBitsPerSample(), little.CodedBitsPerSample());
    EXPECT_EQ(big.TotalBytes, little.TotalBytes);
    const Bytes expected = test::ReadAll(little, 1000);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::ReadAll(big, 1000), expected);

    // A seek lands on the same frame in both forms.
    const std::int64_t frameBytes = big.GetChannels() * big.GetBitsPerSample() / 8;
    big.BeginRead();
    EXPECT_TRUE(big.Seek(3));
    std::uint8_t* data = nullptr;
    std::int32_t bytes = 1000;
    big.ReadData(data, bytes);
    ASSERT_GT(bytes, 0);
    EXPECT_TRUE(std::equal(data, data + bytes, expected.begin() + 3 * frameBytes));
    big.EndRead();
  }
}

// Coded kinds have no agreed big-endian form: refused with the kind named, never read as noise.
TEST_F(WaveInBigEndian, CodedKindsAreRefusedByName) {
  const struct {
    WavBuilder file;
    const char* reason;
  } cases[] = {
      {WavBuilder().BigEndian().FmtImaAdpcm(1, 8000, 256, 505).Fact(505).Data(Bytes(256, 0)),
       "an IMA ADPCM WAV file: its big-endian (RIFX) form is not decoded"},
      {WavBuilder().BigEndian().FmtMsAdpcm(2, 8000, 512, 500).Fact(500).Data(Bytes(512, 0)),
       "a Microsoft ADPCM WAV file: its big-endian (RIFX) form is not decoded"},
      {WavBuilder().BigEndian().Fmt(0x55, 2, 44100, 0, 1, Bytes(14, 0)).Fact(1152).Data(Bytes(417, 0)),
       "an MPEG Layer III WAV file: its big-endian (RIFX) form is not decoded"},
      {WavBuilder().BigEndian().Fmt(0x31, 1, 8000, 0, 65, Bytes(4, 0)).Data(Bytes(65, 0)),
       "a GSM 6.10 WAV file: data of this format are not decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TWaveIn in;
    in.SetFileName(Put(c.file));
    EXPECT_FALSE(in.Valid());
    EXPECT_EQ(in.WavType(), TWavType::wtUnsupported);
    EXPECT_EQ(in.FailureReason(), c.reason);
  }
}

}  // namespace
}  // namespace marvok
