/*
 * Writes WAV files with IMA or Microsoft ADPCM data to a temporary directory and checks what
 * TWaveIn reports and decodes. Expected samples come from two sources: blocks built to decode to a
 * constant level that names the block, and random blocks decoded one at a time by BlockByBlock,
 * which calls the decoders directly. The fixture's single reader is moved from file to file by
 * Use, so state left from an earlier file would show in the next one. Fact counts, seek targets
 * and samples per block are in frames; TotalBytes, BytesDelivered and ReadAll sizes are in bytes,
 * two per channel and frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ground/LittleEndian.h"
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

// Each channel has a 4-byte header: the predictor in 16 bits, the step index and a byte left 0. In
// stereo the headers start at bytes 0 and 4 and the codes at 8. With a nonzero stepIndex the
// samples drift away from the predictor, so Level no longer describes them.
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
    // The header groups its fields by kind, not by channel. In stereo the predictor indices are at
    // bytes 0 and 1, the deltas at 2 and 4, the first samples at 6 and 8, the second at 10 and 12,
    // and the codes start at 14.
    for (int k = 0; k < channels; ++k) {
      h[k] = predictor;
      // Code 0 multiplies the delta by zero, so this value does not reach the samples.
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
    // The inverse of Level for the left channel: 300 / 100 - 1 is block 2. Levels start at 100, so
    // a stray zero sample gives -1, which matches no block.
    const int b = le::I16(&pcm[i]) / 100 - 1;
    if (channels == 2) {
      EXPECT_EQ(le::I16(&pcm[i + 2]), Level(b, 1)) << "frame " << i / 4;
    }
    blocks.push_back(b);
  }
  return blocks;
}

// The frames of a block follow from its size. IMA has one frame in the header and two codes per
// data byte: 512 bytes mono give 1 + 508 * 2 = 1017. Microsoft has two frames in the header: 256
// bytes mono give 2 + 249 * 2 = 500.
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
  // Gives each file its own name, so a path the reader was already given is not overwritten by the
  // next case.
  void Use(const WavBuilder& b) {
    const auto path = dir.File("f" + std::to_string(files++) + ".wav");
    b.WriteTo(path);
    in.SetFileName(path.string());
  }
};

TEST_F(WaveInAdpcmTest, BlocksDecodeToTheirFrameCountsUpToTheFactCount) {
  // Each fact count ends inside the third block, so the cut must fall within a decoded block. For
  // IMA mono 2334 of 3051 frames remain: two whole blocks and 300 frames.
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
    // The length is announced before anything is read: 2334 mono frames are 4668 bytes.
    EXPECT_EQ(in.TotalBytes, std::int64_t(c.fact) * 2 * c.channels);
    std::vector<std::int32_t> sizes;
    const Bytes pcm = test::ReadAll(in, 16384, &sizes);
    ASSERT_GE(sizes.size(), 1u);
    // The longest case is 2039 stereo frames, 8156 bytes, which fits in the 16384 asked for. A
    // smaller first piece would mean that blocks are handed out singly.
    EXPECT_EQ(sizes[0], std::int64_t(c.fact) * 2 * c.channels);   // all blocks in one refill
    const std::vector<int> blocks = BlockOfEachFrame(pcm, c.channels);
    ASSERT_EQ(blocks.size(), c.fact);
    for (std::size_t f = 0; f < blocks.size(); ++f)
      ASSERT_EQ(blocks[f], int(f) / c.framesPerBlock) << "frame " << f;
  }
}

// Without a fact chunk before the data (ffmpeg writing to a pipe: no fact, RIFF and data
// sizes 0xFFFFFFFF, a LIST before the data) the length is what the blocks hold, a cut last
// block included, as with a fact count of 0.
TEST_F(WaveInAdpcmTest, WithoutAFactChunkTheBlocksGiveTheLength) {
  // lastFrames is what the cut block still holds. IMA codes come in groups of 4 bytes per channel,
  // 8 frames each, so 100 bytes mono give 1 + 96 / 4 * 8 = 193. The 7-byte Microsoft header yields
  // two frames, as many as one mono data byte, hence (100 - 6) * 2 = 188.
  const struct {
    const char* name;
    bool ms;
    std::uint16_t channels, align, spb;
    int framesPerBlock;
    std::size_t lastBytes;   // of the cut fourth block
    int lastFrames;
  } cases[] = {
      {"IMA mono 512", false, 1, 512, 1017, 1017, 100, 1 + (100 - 4) / 4 * 8},
      {"IMA stereo 1024", false, 2, 1024, 1017, 1017, 200, 1 + (200 - 8) / 8 * 8},
      {"MS mono 256", true, 1, 256, 500, 500, 100, (100 - 6) * 2},
      {"MS stereo 512", true, 2, 512, 500, 500, 200, (200 - 12)},
  };
  for (const auto& c : cases) {
    Bytes data = c.ms ? MsBlocks(4, c.channels, c.align) : ImaBlocks(4, c.channels, c.align);
    data.resize(3 * std::size_t(c.align) + c.lastBytes);
    // Builds a new header for each layout, because the Fmt calls change the builder they are made
    // on.
    const auto header = [&] {
      WavBuilder b;
      if (c.ms) b.FmtMsAdpcm(c.channels, 8000, c.align, c.spb);
      else b.FmtImaAdpcm(c.channels, 8000, c.align, c.spb);
      return b;
    };
    // For IMA mono this is 3 * 1017 + 193 = 3244 frames.
    const std::size_t frames = 3 * std::size_t(c.framesPerBlock) + std::size_t(c.lastFrames);
    Use(header().Fact(0).Data(data));
    // The reading with a fact count of 0 is the reference that the three layouts below must match
    // byte for byte.
    const Bytes zeroFact = test::ReadAll(in);
    ASSERT_EQ(zeroFact.size(), frames * 2 * c.channels) << c.name;
    // In the last layout the count of 10 comes after the data and must not shorten them to 10
    // frames.
    const struct {
      const char* name;
      WavBuilder file;
    } layouts[] = {
        {"plain", header().Data(data)},
        {"as ffmpeg writes to a pipe", header().RiffSize(0xFFFFFFFF).List("Lavf").Data(data, 0xFFFFFFFF)},
        {"fact after the data", header().Data(data).Fact(10)},
    };
    for (const auto& l : layouts) {
      SCOPED_TRACE(std::string(c.name) + ", " + l.name);
      Use(l.file);
      ASSERT_TRUE(in.Valid());
      EXPECT_EQ(in.WavType(), c.ms ? TWavType::wtMSADPCM : TWavType::wtDVIADPCM);
      EXPECT_EQ(in.GetChannels(), c.channels);
      EXPECT_EQ(in.TotalBytes, std::int64_t(frames * 2 * c.channels));
      const Bytes pcm = test::ReadAll(in);
      EXPECT_TRUE(pcm == zeroFact);
      const std::vector<int> blocks = BlockOfEachFrame(pcm, c.channels);
      ASSERT_EQ(blocks.size(), frames);
      for (std::size_t f = 0; f < blocks.size(); ++f)
        ASSERT_EQ(blocks[f], int(f) / c.framesPerBlock) << "frame " << f;
    }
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
    // The reading is written out here because the seek has to come between BeginRead and the first
    // ReadData.
    in.BeginRead();
    // For IMA mono this is frame 1027, 17 frames into block 2. The reader goes back to frame 1010,
    // so BytesDelivered is 2020.
    const std::int64_t target = 2 * c.samplesPerBlock + 17;
    EXPECT_TRUE(in.Seek(target));
    // Delivery resumes at the block start, and the count says so: nothing is cut at the end.
    EXPECT_EQ(in.BytesDelivered, 2 * c.samplesPerBlock * 2 * c.channels);
    Bytes rest;
    for (;;) {
      std::uint8_t* data = nullptr;
      // Goes in as the most bytes wanted and comes back as the bytes delivered, 0 at the end. The
      // samples are copied out before the next call.
      std::int32_t bytes = 4096;
      in.ReadData(data, bytes);
      if (bytes == 0) break;
      rest.insert(rest.end(), data, data + bytes);
    }
    in.EndRead();
    const std::vector<int> blocks = BlockOfEachFrame(rest, c.channels);
    // Blocks 2 and 3 remain, both whole, since the fact count covers all four blocks.
    ASSERT_EQ(blocks.size(), std::size_t(2 * c.framesPerBlock));
    EXPECT_EQ(blocks.front(), 2);
    EXPECT_EQ(blocks.back(), 3);
  }
}

// The plain way: one block read and decoded after the other, as a file of those blocks reads.
Bytes BlockByBlock(const Bytes& data, bool ms, std::uint16_t align, std::uint16_t channels, std::uint16_t spb,
                   const TMSState& format) {
  // part keeps the full block size although the codes fill only its front; the bytes behind them
  // stay 0.
  Bytes out, part(align);
  Bytes samples(ms ? MSBlockBytesOut(spb, channels) : DVIBlockBytesOut(align, channels));
  for (std::size_t at = 0; at < data.size(); at += align) {
    Bytes block(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(std::min(data.size(), at + align)));
    const std::size_t present = block.size();
    block.resize(align, 0);   // what a short last block lacks decodes as zeros
    const std::size_t header = std::size_t(ms ? 7 : 4) * channels;
    // The decoders take the codes alone, so the header is left out and its values go into the
    // state instead.
    std::copy(block.begin() + std::ptrdiff_t(header), block.end(), part.begin());
    std::int32_t n = 0;
    if (ms) {
      // A new copy for each block: the coefficients carry over from the format, while the
      // predictor, delta and samples come from the block's own header.
      TMSState state = format;
      for (std::size_t k = 0; k < channels; ++k) {
        const std::uint8_t* h = block.data();
        // Random headers hold indices up to 255. Those past the table take its last pair, here
        // index 6, and the reader must do the same for the bytes to match.
        state.Channels[k].PredictorIndex = std::min<std::uint8_t>(h[k], std::uint8_t(format.CoefficientCount - 1));
        state.Channels[k].Delta = le::I16(h + channels + 2 * k);
        state.Channels[k].Sample1 = le::I16(h + 3 * channels + 2 * k);
        state.Channels[k].Sample2 = le::I16(h + 5 * channels + 2 * k);
      }
      // The two samples in the header are not coded, so only spb - 2 frames are left to decode.
      n = spb - 2;
      if (channels == 2) DecodeMSStereo(part, samples, n, state);
      else DecodeMSMono(part, samples, n, state);
    } else {
      TDVIState state{};
      // 88 is the last index of the IMA step table; larger ones are held to it.
      for (std::size_t k = 0; k < channels; ++k)
        state[k] = {le::I16(&block[4 * k]), std::min<std::uint8_t>(block[4 * k + 2], 88)};
      n = std::int32_t(align - header);
      if (channels == 2) DecodeDVIStereo(part, samples, n, state);
      else DecodeDVIMono(part, samples, n, state);
    }
    // A short block gives the frames its bytes hold.
    const std::size_t c = channels;
    std::size_t frames = samples.size() / (2 * c);
    // The missing bytes were decoded as zeros, and those frames are dropped here. A block too
    // short for its header gives none. IMA mono with 243 of 256 bytes gives 1 + 239 / 4 * 8 = 473
    // frames, as a partial group does not count; Microsoft stereo with 507 of 512 gives 495.
    if (present < align) {
      if (ms) frames = present < 7 * c ? 0 : std::min(frames, (present - 6 * c) * 2 / c);
      else frames = present < 4 * c ? 0 : 1 + (present - 4 * c) / (4 * c) * 8;
    }
    out.insert(out.end(), samples.begin(), samples.begin() + std::ptrdiff_t(frames * 2 * c));
  }
  return out;
}

// Files of many refills (a refill holds many blocks, decoded on several threads where there
// are processors): the same bytes as block after block, a short last block included; a seek
// into a later refill resumes at its block with the same bytes, and a fact count that ends
// the reading early gives the first frames.
TEST_F(WaveInAdpcmTest, ManyBlocksPerRefillGiveTheBytesOfOneBlockAfterAnother) {
  struct TCase {
    const char* name;
    bool ms;
    std::uint16_t channels, align, spb;
    std::size_t blocks, cut;
  };
  const TCase cases[] = {
      {"IMA mono 256, 13 bytes short", false, 1, 256, 505, 3301, 13},
      {"IMA stereo 2048, 2 bytes short", false, 2, 2048, 2041, 700, 2},
      {"MS mono 1024, whole", true, 1, 1024, 2036, 1400, 0},
      {"MS stereo 512, 5 bytes short", true, 2, 512, 500, 2300, 5},
  };
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(19);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.blocks * c.align - c.cut);
    for (auto& b : data) b = std::uint8_t(rng());
    WavBuilder file;
    if (c.ms) file.FmtMsAdpcm(c.channels, 44100, c.align, c.spb);
    else file.FmtImaAdpcm(c.channels, 44100, c.align, c.spb);
    Use(file.Fact(0).Data(data));
    TMSState format{};
    // The seven standard Microsoft coefficient pairs. They must equal those in the file's fmt
    // chunk, or the expected samples would differ from the reader's.
    const std::int16_t c1[] = {256, 512, 0, 192, 240, 460, 392}, c2[] = {0, -256, 0, 64, 0, -208, -232};
    format.CoefficientCount = 7;
    for (int i = 0; i < 7; ++i) format.Coefficients[i] = {c1[i], c2[i]};
    const Bytes expected = BlockByBlock(data, c.ms, c.align, c.channels, c.spb, format);
    ASSERT_GT(expected.size(), std::size_t(3) << 20);   // several refills
    const Bytes pcm = test::ReadAll(in, 16384);
    ASSERT_EQ(pcm.size(), expected.size());
    EXPECT_TRUE(pcm == expected);

    // Only the last block can be short, so block b starts at byte b * per of the expected output.
    const std::size_t per = c.ms ? MSBlockBytesOut(c.spb, c.channels) : DVIBlockBytesOut(c.align, c.channels);
    const std::int64_t block = std::int64_t(c.blocks * 2 / 3);
    in.BeginRead();
    // Three frames into the block, to show that reading starts at the block and not at the target.
    // For IMA mono that is block 2200 of 3301.
    EXPECT_TRUE(in.Seek(block * c.spb + 3));
    Bytes rest;
    for (;;) {
      std::uint8_t* p = nullptr;
      std::int32_t bytes = 65536;
      in.ReadData(p, bytes);
      if (bytes == 0) break;
      rest.insert(rest.end(), p, p + bytes);
    }
    in.EndRead();
    ASSERT_EQ(rest.size(), expected.size() - std::size_t(block) * per);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + std::ptrdiff_t(std::size_t(block) * per)));

    // A fact count ends the reading early, while the next refill may be decoding ahead.
    const std::size_t frames = expected.size() / (2 * c.channels) / 3;
    WavBuilder shorter;
    if (c.ms) shorter.FmtMsAdpcm(c.channels, 44100, c.align, c.spb);
    else shorter.FmtImaAdpcm(c.channels, 44100, c.align, c.spb);
    // A third of the frames is left. For IMA mono that is 555657 of 1666973, which ends inside
    // block 1100, so the cut is not at a block boundary.
    Use(shorter.Fact(std::uint32_t(frames)).Data(data));
    const Bytes head = test::ReadAll(in, 16384);
    ASSERT_EQ(head.size(), frames * 2 * c.channels);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), expected.begin()));
  }
}

TEST_F(WaveInAdpcmTest, OutOfTableIndicesInBlockHeadersStayReadable) {
  // Step index 200 and, below, predictor index 250 lie past their tables. The blocks then no
  // longer hold a constant level, so only the lengths are checked: 505 and 500 frames of two
  // bytes.
  Use(WavBuilder().FmtImaAdpcm(1, 8000, 256, 505).Fact(505).Data(ImaBlocks(1, 1, 256, 200)));
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(test::ReadAll(in).size(), 1010u);
  Use(WavBuilder().FmtMsAdpcm(1, 8000, 256, 500).Fact(500).Data(MsBlocks(1, 1, 256, 250)));
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(test::ReadAll(in).size(), 1000u);
}

TEST_F(WaveInAdpcmTest, ImaWithOtherBitsIsRecognisedButNotValid) {
  // The extra bytes are their own length, 2, and the samples per block, 0x01F9 or 505. All but the
  // 3 bits per sample would be accepted, and the type is still reported, unlike for the headers in
  // the next test.
  Use(WavBuilder().Fmt(0x11, 1, 8000, 3, 256, {2, 0, 0xF9, 0x01}).Fact(505).Data(ImaBlocks(1, 1, 256)));
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.WavType(), TWavType::wtDVIADPCM);
}

// Several cases miss a limit narrowly: 256 bytes of IMA mono hold 505 frames, not 506, and 1028
// bytes of stereo leave 1020 for codes, which 8 does not divide. The two cases over the buffer
// have blocks large enough for their frames, but these decode to 16386 and 16388 bytes.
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
    // The cases are const, so the fact and data chunks are added to a copy.
    WavBuilder file = c.file;
    Use(file.Fact(1000).Data(data));
    EXPECT_FALSE(in.Valid());
    EXPECT_EQ(in.WavType(), TWavType::wtUnsupported);
    // Reading such a file may either give nothing or throw; if it throws, the message must be this
    // one.
    try {
      EXPECT_TRUE(test::ReadAll(in).empty());
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), "no usable audio format in the header");
    }
  }
}

}  // namespace
}  // namespace marvok
