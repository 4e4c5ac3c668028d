#include <gtest/gtest.h>

#include "audio/core/LittleEndian.h"
#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;
using test::WavBuilder;

// IMA blocks whose codes are all 0 at step index 0 hold their header predictor for every
// frame (7 >> 3 is 0), so each decoded frame tells which block it came from: channel k of
// block b decodes to Level(b, k).
std::int16_t Level(int block, int channel) { return std::int16_t((channel ? -100 : 100) * (block + 1)); }

Bytes ImaBlocks(int blocks, int channels, int blockAlign, std::uint8_t stepIndex = 0) {
  Bytes data(std::size_t(blocks * blockAlign), 0);
  for (int b = 0; b < blocks; ++b)
    for (int k = 0; k < channels; ++k) {
      le::PutI16(&data[std::size_t(b * blockAlign + 4 * k)], Level(b, k));
      data[std::size_t(b * blockAlign + 4 * k + 2)] = stepIndex;
    }
  return data;
}

// Microsoft blocks with coefficient pair 0 (256, 0), both start samples equal and all codes 0
// repeat the start sample.
Bytes MsBlocks(int blocks, int channels, int blockAlign, std::uint8_t predictor = 0) {
  Bytes data(std::size_t(blocks * blockAlign), 0);
  for (int b = 0; b < blocks; ++b) {
    std::uint8_t* h = &data[std::size_t(b * blockAlign)];
    for (int k = 0; k < channels; ++k) {
      h[k] = predictor;
      le::PutI16(h + channels + 2 * k, 16);                    // delta
      le::PutI16(h + 3 * channels + 2 * k, Level(b, k));       // first sample
      le::PutI16(h + 5 * channels + 2 * k, Level(b, k));       // second sample
    }
  }
  return data;
}

// The block each delivered frame came from, and a check that both channels agree.
std::vector<int> BlockOfEachFrame(const Bytes& pcm, int channels) {
  std::vector<int> blocks;
  for (std::size_t i = 0; i + 2 * std::size_t(channels) <= pcm.size(); i += 2 * std::size_t(channels)) {
    const int b = le::I16(&pcm[i]) / 100 - 1;
    if (channels == 2) {
      EXPECT_EQ(le::I16(&pcm[i + 2]), Level(b, 1)) << "frame " << i / 4;
    }
    blocks.push_back(b);
  }
  return blocks;
}

struct AdpcmCase {
  const char* name;
  WavBuilder file;
  TWavType type;
  int channels;
  int framesPerBlock;    // decoded
  int samplesPerBlock;   // of the fmt chunk: the seek unit
  std::uint32_t fact;
};

struct WaveInAdpcmTest : ::testing::Test {
  test::TempDir dir;
  TWaveIn in;
  int files = 0;
  void Use(const WavBuilder& b) {
    const auto path = dir.File("f" + std::to_string(files++) + ".wav");
    b.WriteTo(path);
    in.SetFileName(path.string());
  }
};

TEST_F(WaveInAdpcmTest, BlocksDecodeToTheirFrameCountsUpToTheFactCount) {
  const AdpcmCase cases[] = {
      {"IMA mono 512", WavBuilder().FmtImaAdpcm(1, 8000, 512, 1017).Fact(1017 * 2 + 300).Data(ImaBlocks(3, 1, 512)),
       TWavType::wtDVIADPCM, 1, 1017, 1017, 1017 * 2 + 300},
      {"IMA stereo 1024", WavBuilder().FmtImaAdpcm(2, 8000, 1024, 1017).Fact(1017 * 2 + 5).Data(ImaBlocks(3, 2, 1024)),
       TWavType::wtDVIADPCM, 2, 1017, 1017, 1017 * 2 + 5},
      {"MS mono 256", WavBuilder().FmtMsAdpcm(1, 8000, 256, 500).Fact(1200).Data(MsBlocks(3, 1, 256)),
       TWavType::wtMSADPCM, 1, 500, 500, 1200},
      {"MS stereo 512", WavBuilder().FmtMsAdpcm(2, 8000, 512, 500).Fact(1001).Data(MsBlocks(3, 2, 512)),
       TWavType::wtMSADPCM, 2, 500, 500, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.file);
    ASSERT_TRUE(in.Valid());
    EXPECT_EQ(in.WavType(), c.type);
    EXPECT_EQ(in.GetBitsPerSample(), 16);
    EXPECT_EQ(in.GetChannels(), c.channels);
    EXPECT_EQ(in.TotalBytes, std::int64_t(c.fact) * 2 * c.channels);
    std::vector<std::int32_t> sizes;
    const Bytes pcm = test::ReadAll(in, 16384, &sizes);
    ASSERT_GE(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], c.framesPerBlock * 2 * c.channels);   // one block per refill
    const std::vector<int> blocks = BlockOfEachFrame(pcm, c.channels);
    ASSERT_EQ(blocks.size(), c.fact);
    for (std::size_t f = 0; f < blocks.size(); ++f)
      ASSERT_EQ(blocks[f], int(f) / c.framesPerBlock) << "frame " << f;
  }
}

TEST_F(WaveInAdpcmTest, SeekLandsOnTheFirstFrameOfTheHoldingBlock) {
  const AdpcmCase cases[] = {
      {"IMA mono", WavBuilder().FmtImaAdpcm(1, 8000, 256, 505).Fact(505 * 4).Data(ImaBlocks(4, 1, 256)),
       TWavType::wtDVIADPCM, 1, 505, 505, 505 * 4},
      {"MS stereo", WavBuilder().FmtMsAdpcm(2, 8000, 512, 500).Fact(2000).Data(MsBlocks(4, 2, 512)),
       TWavType::wtMSADPCM, 2, 500, 500, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.file);
    in.BeginRead();
    const std::int64_t target = 2 * c.samplesPerBlock + 17;
    EXPECT_TRUE(in.Seek(target));
    // Delivery resumes at the block start, and the count says so: nothing is cut at the end.
    EXPECT_EQ(in.BytesDelivered, 2 * c.samplesPerBlock * 2 * c.channels);
    Bytes rest;
    for (;;) {
      std::uint8_t* data = nullptr;
      std::int32_t bytes = 4096;
      in.ReadData(data, bytes);
      if (bytes == 0) break;
      rest.insert(rest.end(), data, data + bytes);
    }
    in.EndRead();
    const std::vector<int> blocks = BlockOfEachFrame(rest, c.channels);
    ASSERT_EQ(blocks.size(), std::size_t(2 * c.framesPerBlock));
    EXPECT_EQ(blocks.front(), 2);
    EXPECT_EQ(blocks.back(), 3);
  }
}

TEST_F(WaveInAdpcmTest, OutOfTableIndicesInBlockHeadersStayReadable) {
  Use(WavBuilder().FmtImaAdpcm(1, 8000, 256, 505).Fact(505).Data(ImaBlocks(1, 1, 256, 200)));
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(test::ReadAll(in).size(), 1010u);
  Use(WavBuilder().FmtMsAdpcm(1, 8000, 256, 500).Fact(500).Data(MsBlocks(1, 1, 256, 250)));
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(test::ReadAll(in).size(), 1000u);
}

TEST_F(WaveInAdpcmTest, ImaWithOtherBitsIsRecognisedButNotValid) {
  Use(WavBuilder().Fmt(0x11, 1, 8000, 3, 256, {2, 0, 0xF9, 0x01}).Fact(505).Data(ImaBlocks(1, 1, 256)));
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.WavType(), TWavType::wtDVIADPCM);
}

TEST_F(WaveInAdpcmTest, HeadersTheDecodersCannotServeAreNotValid) {
  const Bytes data(4096, 0);
  const struct {
    const char* name;
    WavBuilder file;
  } cases[] = {
      {"IMA block align below its header", WavBuilder().FmtImaAdpcm(2, 8000, 7, 1)},
      {"IMA samples per block beyond the block", WavBuilder().FmtImaAdpcm(1, 8000, 256, 506)},
      {"IMA samples per block 0", WavBuilder().FmtImaAdpcm(1, 8000, 256, 0)},
      {"IMA stereo data part not a multiple of 8", WavBuilder().FmtImaAdpcm(2, 8000, 1028, 1021)},
      {"IMA decoded block over the buffer", WavBuilder().FmtImaAdpcm(1, 8000, 4100, 8193)},
      {"IMA three channels", WavBuilder().FmtImaAdpcm(3, 8000, 1024, 673)},
      {"IMA fmt without samples per block", WavBuilder().Fmt(0x11, 1, 8000, 4, 256)},
      {"MS block align below its header", WavBuilder().FmtMsAdpcm(2, 8000, 13, 2)},
      {"MS mono samples per block beyond the block", WavBuilder().FmtMsAdpcm(1, 8000, 256, 502)},
      {"MS stereo samples per block beyond the block", WavBuilder().FmtMsAdpcm(2, 8000, 512, 501)},
      {"MS samples per block below 2", WavBuilder().FmtMsAdpcm(1, 8000, 256, 1)},
      {"MS decoded block over the buffer", WavBuilder().FmtMsAdpcm(2, 8000, 4200, 4097)},
      {"MS three channels", WavBuilder().FmtMsAdpcm(3, 8000, 768, 500)},
      {"MS 33 coefficient pairs",
       WavBuilder().FmtMsAdpcm(1, 8000, 256, 500, std::vector<std::pair<std::int16_t, std::int16_t>>(33, {256, 0}))},
      {"MS no coefficient pairs", WavBuilder().Fmt(2, 1, 8000, 4, 256, {4, 0, 0xF4, 0x01, 0, 0})},
      {"MS coefficient pairs cut off", WavBuilder().Fmt(2, 1, 8000, 4, 256, {8, 0, 0xF4, 0x01, 7, 0, 0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavBuilder file = c.file;
    Use(file.Fact(1000).Data(data));
    EXPECT_FALSE(in.Valid());
    EXPECT_EQ(in.WavType(), TWavType::wtUnsupported);
    try {
      EXPECT_TRUE(test::ReadAll(in).empty());
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), "Division by zero");
    }
  }
}

}  // namespace
}  // namespace marvok
