#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/wave/AdpcmProcs.h"
#include "ground/LittleEndian.h"
#include "ground/Stream.h"

namespace marvok {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Read-only stream over bytes held elsewhere. Writing and resizing do nothing, and the vector must
// outlive the stream because only a reference is kept.
class TWholeStream : public TStream {
public:
  explicit TWholeStream(const Bytes& data) : FData(data) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = std::min(count, std::int64_t(FData.size()) - FPos);
    // Zero at the end of the data, and also when a seek has left the position past it, where n
    // would be negative.
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPos, std::size_t(n));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FPos = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : std::int64_t(FData.size())) + offset;
    return FPos;
  }
  std::int64_t Size() override { return std::int64_t(FData.size()); }
  void SetSize(std::int64_t) override {}

private:
  const Bytes& FData;
  std::int64_t FPos = 0;
};

// Random blocks with header fields in range, the last one cut short.
Bytes RandomBlocks(std::size_t blocks, std::uint16_t align, std::size_t cut, unsigned seed) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  // Keep cut below align so that the last block has at least one byte: 13 blocks of 140 less 139
  // is 1681, which is 12 whole blocks and a single byte.
  Bytes b(blocks * align - cut);
  for (auto& v : b) v = std::uint8_t(rng());
  return b;
}

// The reader's way: one read and one decode per block, from one stream over the whole run.
Bytes BlockByBlock(const Bytes& run, bool ms, std::uint16_t align, std::uint16_t channels,
                   std::uint16_t spb, const TMSState& format) {
  TWholeStream stream(run);
  Bytes part(align), out;
  Bytes samples(ms ? MSBlockBytesOut(spb, channels) : DVIBlockBytesOut(align, channels));
  while (true) {
    std::int32_t n = 0;
    if (ms) {
      // A fresh copy for each block keeps the shared coefficients while nothing decoded from the
      // previous block carries over.
      TMSState state = format;
      if (!ReadMSBlock(stream, align, channels, part, state)) break;
      n = spb - 2;
      if (channels == 2) DecodeMSStereo(part, samples, n, state);
      else DecodeMSMono(part, samples, n, state);
      n = std::int32_t(samples.size());
    } else {
      TDVIState state{};
      if (!ReadDVIBlock(stream, align, channels, part, state)) break;
      n = align - 4 * channels;
      if (channels == 2) DecodeDVIStereo(part, samples, n, state);
      else DecodeDVIMono(part, samples, n, state);
      // From here n counts output bytes, not decoder input. A short last block therefore still
      // adds a full block of samples.
      n = std::int32_t(samples.size());
    }
    out.insert(out.end(), samples.begin(), samples.begin() + n);
  }
  return out;
}

// A run decodes to the bytes of a read and a decode per block, a short last block included,
// and so does a run split in two parts decoded each into its place (as threads would).
TEST(AdpcmBlockRun, EqualsOneBlockAtATime) {
  TMSState format;
  format.CoefficientCount = 7;
  const std::int16_t pairs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (int k = 0; k < 7; ++k) format.Coefficients[std::size_t(k)] = {pairs[k][0], pairs[k][1]};
  struct Case {
    bool ms;
    std::uint16_t channels, align;
    std::size_t cut;
  };
  for (const Case& c : {Case{false, 1, 256, 0}, Case{false, 2, 2048, 100}, Case{false, 2, 72, 3},
                        Case{true, 1, 256, 17}, Case{true, 2, 2048, 0}, Case{true, 2, 140, 139}}) {
    const std::uint16_t header = c.ms ? 7 * c.channels : 4 * c.channels;
    // Two samples come from the header and the rest are four bits each: a 140-byte stereo block
    // has a 14-byte header, so 2 + 126 * 2 / 2 = 128 per channel.
    const std::uint16_t spb = c.ms ? std::uint16_t(2 + (c.align - header) * 2 / c.channels) : 0;
    const Bytes run = RandomBlocks(13, c.align, c.cut, c.align + c.channels);
    const Bytes want = BlockByBlock(run, c.ms, c.align, c.channels, spb, format);
    const std::size_t per = c.ms ? MSBlockBytesOut(spb, c.channels) : DVIBlockBytesOut(c.align, c.channels);
    ASSERT_EQ(want.size(), 13 * per);
    auto decode = [&](std::span<const std::uint8_t> blocks, std::span<std::uint8_t> out) {
      return c.ms ? DecodeMSBlockRun(blocks, c.align, c.channels, spb, format, out)
                  : DecodeDVIBlockRun(blocks, c.align, c.channels, out);
    };
    // The spare bytes also show that the returned count is what was written, not the room given.
    Bytes whole(want.size() + 5, 0xee);
    EXPECT_EQ(decode(run, whole), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), whole.begin()))
        << (c.ms ? "MS" : "IMA") << ", " << c.channels << " channels, block " << c.align;
    EXPECT_EQ(whole[want.size()], 0xee);   // nothing written past the run's samples

    Bytes split(want.size());
    const std::size_t first = 5;
    // Input offsets advance by the block size and output offsets by the decoded size; the second
    // part holds eight blocks, including any short one.
    decode(std::span(run).first(first * c.align), std::span(split).first(first * per));
    decode(std::span(run).subspan(first * c.align), std::span(split).subspan(first * per));
    EXPECT_TRUE(split == want);
  }
}

// The plain form of a Microsoft ADPCM run: each block's header as a block read takes it, then
// one code at a time through DecodeMSSample, 16-bit little-endian samples in file order.
Bytes MSCodeByCode(const Bytes& run, std::uint16_t align, std::uint16_t channels, std::uint16_t spb,
                   const TMSState& format) {
  TWholeStream stream(run);
  const std::size_t header = 7u * channels;
  Bytes part(align - header), out;
  auto put = [&](std::int16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(std::uint16_t(v) >> 8));
  };
  TMSState state = format;
  while (ReadMSBlock(stream, align, channels, part, state)) {
    auto& ch = state.Channels;
    for (std::uint16_t k = 0; k < channels; ++k) put(ch[k].Sample2);
    for (std::uint16_t k = 0; k < channels; ++k) put(ch[k].Sample1);
    const std::size_t bytes = channels == 2 ? spb - 2u : (spb - 2u) / 2;
    for (std::size_t i = 0; i < bytes; ++i) {
      for (std::uint16_t n = 0; n < 2; ++n) {   // high nibble first: left, or the earlier sample
        TMSChannel& c = ch[channels == 2 ? n : 0];
        put(DecodeMSSample(c, state.Coefficients[c.PredictorIndex], n == 0 ? part[i] >> 4 : part[i] & 15));
      }
    }
  }
  return out;
}

// Microsoft ADPCM runs decode side by side in lanes, several blocks at once: any number of
// blocks (whole groups of lanes, part of one, a short last block), fewer codes than the data
// part holds, an odd code count in mono, and headers at the edges: deltas of either sign and
// full-scale samples, and a coefficient pair of -32768s (which lanes cannot take) in some
// blocks among others. Every run equals the plain form, and so does each run split where a
// thread's part would end.
TEST(AdpcmBlockRun, MSRunsEqualTheCodeByCodeForm) {
  TMSState format;
  format.CoefficientCount = 5;
  format.Coefficients[0] = {256, 0};
  format.Coefficients[1] = {32767, -32768};
  format.Coefficients[2] = {-32768, 32767};
  format.Coefficients[3] = {460, -208};
  format.Coefficients[4] = {-32768, -32768};
  const std::int16_t edges[] = {-32768, -32767, -20001, -1, 0, 15, 16, 17, 21846, 32767};
  struct Case {
    std::uint16_t channels, align, spbShort;   // spbShort: samples per block below the most
    std::size_t blocks, cut;
    bool edgePair;                             // some blocks use the pair of -32768s
  };
  const Case cases[] = {
      {2, 2048, 0, 1, 0, false},   {2, 2048, 0, 8, 0, false},   {2, 256, 0, 13, 0, false},
      {2, 256, 5, 23, 40, false},  {2, 140, 0, 17, 139, true},  {2, 30, 0, 9, 0, false},
      {1, 1024, 0, 16, 0, false},  {1, 256, 1, 37, 10, false},  {1, 256, 6, 5, 0, true},
      {1, 40, 0, 33, 3, true},     {2, 15, 0, 9, 0, false},     {1, 8, 0, 20, 0, false},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const std::uint16_t header = std::uint16_t(7 * c.channels);
    const std::uint16_t most = std::uint16_t(2 + (c.align - header) * 2 / c.channels);
    const auto spb = std::uint16_t(most - c.spbShort);
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, block " << c.align << ", spb " << spb
                                      << ", " << c.blocks << " blocks");
    Bytes run = RandomBlocks(c.blocks, c.align, c.cut, c.align + c.channels + unsigned(c.blocks));
    for (std::size_t k = 0; k * c.align < run.size(); ++k) {
      std::uint8_t* h = &run[k * c.align];
      const std::size_t room = std::min<std::size_t>(header, run.size() - k * c.align);
      for (std::size_t f = 0; f < c.channels; ++f) {
        const std::uint8_t pair = c.edgePair && k % 3 == 1 ? 4 : std::uint8_t(rng() % 4);
        if (f < room) h[f] = pair;
        for (std::size_t field = 0; field < 3; ++field) {   // delta, first and second samples
          const std::size_t at = c.channels + 2 * (f + field * c.channels);
          if (rng() % 3 == 0 && at + 2 <= room) le::PutI16(&h[at], edges[rng() % std::size(edges)]);
        }
      }
    }
    const Bytes want = MSCodeByCode(run, c.align, c.channels, spb, format);
    const std::size_t per = MSBlockBytesOut(spb, c.channels);
    ASSERT_EQ(want.size(), c.blocks * per);
    Bytes got(want.size() + 3, 0xee);
    EXPECT_EQ(DecodeMSBlockRun(run, c.align, c.channels, spb, format, got), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_EQ(got[want.size()], 0xee);
    for (const std::size_t first : {std::size_t(1), c.blocks / 2, c.blocks - 1}) {
      Bytes split(want.size());
      DecodeMSBlockRun(std::span(run).first(first * c.align), c.align, c.channels, spb, format,
                       std::span(split).first(first * per));
      DecodeMSBlockRun(std::span(run).subspan(first * c.align), c.align, c.channels, spb, format,
                       std::span(split).subspan(first * per));
      EXPECT_TRUE(split == want) << "split after " << first;
    }
  }
}

// The plain form of an IMA run: each block's header as a block read takes it, then one code at
// a time through DecodeDVISample (stereo: of each 8-byte group, bytes 0-3 hold channel 0's
// codes and bytes 4-7 channel 1's, low nibble first).
Bytes DVICodeByCode(const Bytes& run, std::uint16_t align, std::uint16_t channels) {
  TWholeStream stream(run);
  const std::size_t header = 4u * channels;
  Bytes part(align - header), out;
  auto put = [&](std::int16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(std::uint16_t(v) >> 8));
  };
  TDVIState st{};
  while (ReadDVIBlock(stream, align, channels, part, st)) {
    for (std::uint16_t k = 0; k < channels; ++k) put(st[k].Predictor);
    if (channels == 1) {
      for (const std::uint8_t b : part) {
        put(DecodeDVISample(st[0], b & 15));
        put(DecodeDVISample(st[0], b >> 4));
      }
      continue;
    }
    for (std::size_t g = 0; g < part.size(); g += 8)
      for (std::size_t j = 0; j < 8; ++j)   // frames of the group
        for (std::uint16_t k = 0; k < 2; ++k) {
          const std::uint8_t b = part[g + 4 * k + j / 2];
          put(DecodeDVISample(st[k], j % 2 ? b >> 4 : b & 15));
        }
  }
  return out;
}

// IMA runs decode several blocks together (in vector lanes where the processor has them, in
// registers otherwise, one at a time for the rest): any number of blocks, a short last block,
// mono blocks whose code bytes are no multiple of four, step indexes at and beyond the top,
// predictors at full scale, and codes of loud sound that keep reaching the limits. Every run
// equals the plain form, and so does each run split where a thread's part would end.
TEST(AdpcmBlockRun, DVIRunsEqualTheCodeByCodeForm) {
  struct Case {
    std::uint16_t channels, align;
    std::size_t blocks, cut;
  };
  const Case cases[] = {
      {2, 2048, 4, 0},  {2, 2048, 15, 0}, {2, 256, 13, 100}, {2, 72, 7, 3}, {2, 24, 9, 0}, {2, 16, 6, 5},
      {1, 1024, 8, 0},  {1, 1024, 15, 0}, {1, 256, 29, 17},  {1, 39, 21, 0}, {1, 6, 9, 1}, {1, 5, 11, 0},
  };
  const std::int16_t predictors[] = {-32768, -32767, -1, 0, 32766, 32767};
  const std::uint8_t indexes[] = {0, 1, 87, 88, 89, 255};
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, block " << c.align << ", " << c.blocks
                                      << " blocks, cut " << c.cut);
    Bytes run = RandomBlocks(c.blocks, c.align, c.cut, c.align + c.channels + unsigned(c.blocks));
    for (std::size_t k = 0; k * c.align < run.size(); ++k) {
      std::uint8_t* block = &run[k * c.align];
      const std::size_t room = std::min<std::size_t>(c.align, run.size() - k * c.align);
      for (std::size_t f = 0; f < c.channels && 4 * f + 3 <= room; ++f) {
        if (rng() % 2) le::PutI16(block + 4 * f, predictors[rng() % std::size(predictors)]);
        if (rng() % 2) block[4 * f + 2] = indexes[rng() % std::size(indexes)];
      }
      // Half the blocks loud: every code's largest step in one direction, then the other.
      if (k % 2)
        for (std::size_t i = 4u * c.channels; i < room; ++i) block[i] = i % 16 < 8 ? 0x77 : 0xff;
    }
    const Bytes want = DVICodeByCode(run, c.align, c.channels);
    const std::size_t per = DVIBlockBytesOut(c.align, c.channels);
    ASSERT_EQ(want.size(), c.blocks * per);
    Bytes got(want.size() + 3, 0xee);
    EXPECT_EQ(DecodeDVIBlockRun(run, c.align, c.channels, got), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_EQ(got[want.size()], 0xee);
    for (const std::size_t first : {std::size_t(1), c.blocks / 2, c.blocks - 1}) {
      Bytes split(want.size());
      DecodeDVIBlockRun(std::span(run).first(first * c.align), c.align, c.channels, std::span(split).first(first * per));
      DecodeDVIBlockRun(std::span(run).subspan(first * c.align), c.align, c.channels, std::span(split).subspan(first * per));
      EXPECT_TRUE(split == want) << "split after " << first;
    }
  }
}

TEST(AdpcmBlockRun, TooLittleRoomForTheSamplesIsRefused) {
  const Bytes run(2 * 256, 0);
  // One byte less than two decoded blocks need.
  Bytes out(DVIBlockBytesOut(256, 1) * 2 - 1);
  EXPECT_ANY_THROW(DecodeDVIBlockRun(run, 256, 1, out));
  // An empty run needs no room, so the same buffer is accepted and the count is zero.
  EXPECT_EQ(DecodeDVIBlockRun({}, 256, 1, out), 0u);
}

}  // namespace
}  // namespace marvok
