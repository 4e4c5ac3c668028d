/*
 * Checks that the block-run decoders for MS and DVI ADPCM give the same bytes as decoding one
 * block at a time. A seeded generator fills a run of blocks, and a reference loop reads it through
 * an in-memory stream, appending each block's samples. The run decoders then take the same bytes
 * whole and in two parts, and must match that reference. A second test covers an output buffer
 * that is too small and an empty run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/wave/AdpcmProcs.h"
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
