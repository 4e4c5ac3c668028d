/*
 * Runs TAudioConverter over a TFixedInput, which serves prepared bytes and records each request,
 * and compares what comes out with values worked out by hand. The tests cover the reported format
 * and size, sample widths, channel mixing, short reads and failures. A cycle is BeginRead, then
 * ReadData until the data end, then EndRead; the format can be asked for without one, but the size
 * is set by BeginRead. Properties and the input's fields are therefore set before the cycle
 * starts.
 */
#include "audio/convert/TAudioConverter.h"

#include <gtest/gtest.h>

#include "tests/convert/FixedInput.h"
#include "tests/support/ReadAll.h"

namespace marvok {
namespace {

using test::PcmBytes;
using test::PcmValues;
using test::ReadAll;
using test::TFixedInput;

// A converter joined to its input. The converter is handed the address of `input`, so an object
// must stay where it was built; `input` is declared first and so outlives `conv`.
struct Converter {
  TFixedInput input;
  TAudioConverter conv;
  Converter(int bits, int channels, std::vector<std::uint8_t> bytes, int outBits, int outChannels)
      : input(bits, channels, 22050, std::move(bytes)) {
    conv.SetInput(&input);
    conv.SetOutBitsPerSample(outBits);
    conv.SetOutChannels(outChannels);
  }
};

TEST(TAudioConverter, ReportedFormat) {
  struct Case {
    int inBits, inChannels, outBits, outChannels, wantBits, wantChannels;
  };
  // An output property of 0 keeps the input's value. A channel request other than 1 or 2 also
  // leaves the count alone, as does an input of more than eight channels.
  for (const Case& c : std::vector<Case>{{16, 2, 0, 0, 16, 2},
                                         {16, 2, 8, 1, 8, 1},
                                         {8, 1, 24, 2, 24, 2},
                                         {16, 6, 0, 2, 16, 2},    // 3 to 8 channels are mixed down
                                         {16, 3, 8, 1, 8, 1},
                                         {24, 8, 0, 1, 24, 1},
                                         {16, 9, 0, 1, 16, 9},    // wider inputs stay as they are
                                         {16, 6, 0, 6, 16, 6},
                                         {16, 1, 0, 3, 16, 1},    // 3 is no channel request
                                         {16, 2, 0, -1, 16, 2}}) {
    Converter t(c.inBits, c.inChannels, {}, c.outBits, c.outChannels);
    EXPECT_EQ(t.conv.GetBitsPerSample(), c.wantBits);
    EXPECT_EQ(t.conv.GetChannels(), c.wantChannels);
    EXPECT_EQ(t.conv.GetSampleRate(), 22050);
  }
  // With no input there is no format to report, so all three values are 0 even though output
  // properties are set.
  TAudioConverter alone;
  alone.SetOutBitsPerSample(16);
  alone.SetOutChannels(1);
  EXPECT_EQ(alone.GetBitsPerSample(), 0);
  EXPECT_EQ(alone.GetChannels(), 0);
  EXPECT_EQ(alone.GetSampleRate(), 0);
  EXPECT_EQ(alone.Mode(), msmMonoToBoth);
}

TEST(TAudioConverter, SizeIsScaledRoundedAndCutToWholeFrames) {
  struct Case {
    int inBits, inChannels;
    std::int64_t inSize;
    int outBits, outChannels;
    std::int64_t want;
  };
  // The size is scaled by output frame bytes over input frame bytes, rounded with halves going to
  // the even number, then cut to whole output frames. A negative size means unknown and comes out
  // as -1. The last case goes beyond 32 bits.
  for (const Case& c : std::vector<Case>{{16, 2, 10000, 8, 1, 2500},
                                         {16, 2, -1, 8, 1, -1},
                                         {16, 2, -7, 8, 1, -1},
                                         {16, 2, 0, 8, 1, 0},
                                         {8, 1, 1001, 16, 2, 4004},
                                         {16, 1, 5, 8, 1, 2},       // 2.5: the even neighbour
                                         {16, 1, 7, 8, 1, 4},       // 3.5
                                         {24, 1, 10, 16, 1, 6},     // 6.67 -> 7 -> 3 frames
                                         {16, 2, 6, 24, 1, 3},      // 4.5 -> 4 -> 1 frame
                                         {32, 2, std::int64_t(1) << 33, 32, 1, std::int64_t(1) << 32}}) {
    Converter t(c.inBits, c.inChannels, {}, c.outBits, c.outChannels);
    // Must come before BeginRead, because the input copies Size into TotalBytes at the start of a
    // cycle. No sample bytes are needed, as nothing is read.
    t.input.Size = c.inSize;
    t.conv.BeginRead();
    EXPECT_EQ(t.conv.TotalBytes, c.want) << c.inBits << "/" << c.inChannels << " " << c.inSize;
    t.conv.EndRead();
  }
}

// 16384 is 0.5 of full scale and the other channel is silent, so the mean is 0.25.
TEST(TAudioConverter, StereoSixteenToMonoEight) {
  std::vector<std::int32_t> samples;
  for (int i = 0; i < 8192; ++i) samples.insert(samples.end(), {16384, 0});
  Converter t(16, 2, PcmBytes(16, samples), 8, 1);
  t.conv.BeginRead();
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 4096;
  t.conv.ReadData(data, bytes);
  // 4096 output bytes are 4096 mono frames, each needing a 4-byte stereo frame: one request of
  // 16384 bytes, with no reading ahead.
  ASSERT_EQ(t.input.Requests, std::vector<std::int32_t>{16384});
  ASSERT_EQ(bytes, 4096);
  for (int i = 0; i < bytes; ++i) ASSERT_EQ(data[i], 160) << i;   // floor((0.25 + 1) * 128)
  t.conv.EndRead();
}

TEST(TAudioConverter, WidthsAndChannelsThroughTheFloatForm) {
  struct Case {
    int inBits, inChannels;
    std::vector<std::int32_t> in;
    int outBits, outChannels;
    std::vector<std::int32_t> want;
  };
  // Samples are divided by the input's full scale and multiplied by the output's largest value, so
  // 32767 at 16 bits gives 32767 * 32767 / 32768, about 32766. 8-bit output uses 128 as both scale
  // and offset: 0.5 becomes 192 and -1 becomes 0.
  for (const Case& c : std::vector<Case>{
           // Same width, yet rescaled by 32767/32768.
           {16, 1, {32767, -32768, 0, 1, -1}, 16, 1, {32766, -32767, 0, 1, -1}},
           {16, 2, {32767, -32768}, 16, 2, {32766, -32767}},
           {24, 1, {0x400000, -0x800000}, 16, 1, {16384, -32767}},
           {24, 1, {0x400000, 0x7FFFFF}, 32, 1, {1073741824, 2147483392}},
           {24, 1, {0x400000, -0x800000}, 8, 1, {192, 0}},
           {8, 1, {255, 0, 128}, 16, 2, {32511, 32511, -32767, -32767, 0, 0}},
           {16, 2, {1000, 3000, -5, -6}, 16, 1, {2000, -5}},   // 1999.94 and -5.4998
           {32, 1, {-2147483647 - 1, 1 << 30}, 24, 1, {-8388607, 4194303}},
       }) {
    Converter t(c.inBits, c.inChannels, PcmBytes(c.inBits, c.in), c.outBits, c.outChannels);
    EXPECT_EQ(PcmValues(c.outBits, ReadAll(t.conv)), c.want) << c.inBits << " -> " << c.outBits;
  }
}

// Frame k holds `value` in channel k and silence elsewhere: each output frame shows where
// one channel went.
std::vector<std::int32_t> Impulses(int channels, std::int32_t value) {
  std::vector<std::int32_t> samples(std::size_t(channels * channels), 0);
  // Frame k starts at k * channels. With six channels, frame 2 starts at index 12 and its value
  // stands at 14.
  for (int k = 0; k < channels; ++k) samples[std::size_t(k * channels + k)] = value;
  return samples;
}

// For stereo output `want` lists a left and right pair per input channel, not one row per output
// channel. Quad to mono shows the sums: weights 1, 1, 0.7071 and 0.7071 add up to 3.4142, and
// 10000 / 3.4142 gives 2929 for the fronts and 2071 for the backs.
TEST(TAudioConverter, MixesThreeToEightChannelsBySpeakerPosition) {
  struct Case {
    const char* label;
    int channels;
    std::uint32_t mask;
    int outChannels;
    std::vector<std::int32_t> want;   // per input channel, its share of 10000
  };
  for (const Case& c : std::vector<Case>{
           // FL FR FC LFE BL BR: the centre and the surrounds at -3 dB, the LFE left out.
           {"5.1 to mono", 6, 0, 1, {2071, 2071, 2929, 0, 1464, 1464}},
           {"5.1 to stereo", 6, 0, 2, {4142, 0, 0, 4142, 2929, 2929, 0, 0, 2929, 0, 0, 2929}},
           {"a mask that names too few channels", 6, 0x7, 1, {2071, 2071, 2929, 0, 1464, 1464}},
           // The file's mask decides: quad (FL FR BL BR), not the 4.0 of the count.
           {"quad by its mask", 4, 0x33, 1, {2929, 2929, 2071, 2071}},
           {"4.0 by the count", 4, 0, 1, {2426, 2426, 3431, 1716}},
           {"2.1 by the count", 3, 0, 2, {10000, 0, 0, 10000, 0, 0}},
           // Top positions have no place in the mix.
           {"5.1 with two top channels", 8, 0x503F, 1, {2071, 2071, 2929, 0, 1464, 1464, 0, 0}},
       }) {
    SCOPED_TRACE(c.label);
    Converter t(16, c.channels, PcmBytes(16, Impulses(c.channels, 10000)), 16, c.outChannels);
    // The mask has to be in place before ReadAll starts the cycle, since the mix depends on it.
    t.input.Mask = c.mask;
    const std::vector<std::int32_t> got = PcmValues(16, ReadAll(t.conv, 4096));
    ASSERT_EQ(got.size(), c.want.size());
    // One step of tolerance covers the 32767/32768 scaling and the rounding.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1) << i;
  }
}

TEST(TAudioConverter, AMixOfFullScaleChannelsStaysInRange) {
  // Every channel at the negative limit: the coefficients of a row add up to 1.
  for (int outChannels : {1, 2}) {
    // Three frames of eight channels. If a row added up to more than 1, the sum would pass the
    // negative limit; the tolerance of 2 is for float rounding.
    Converter t(24, 8, PcmBytes(24, std::vector<std::int32_t>(8 * 3, -0x800000)), 24, outChannels);
    for (std::int32_t v : PcmValues(24, ReadAll(t.conv))) EXPECT_NEAR(v, -8388607, 2);
  }
  // The reported format and the size follow the mix.
  Converter t(16, 6, PcmBytes(16, std::vector<std::int32_t>(6 * 10, 0)), 8, 1);
  EXPECT_EQ(t.conv.GetChannels(), 1);
  t.conv.BeginRead();
  // Sixty 16-bit samples are ten frames of six channels, which leaves ten bytes in 8-bit mono.
  EXPECT_EQ(t.conv.TotalBytes, 10);
  t.conv.EndRead();
}

TEST(TAudioConverter, PassesThroughWithBothPropertiesZero) {
  std::vector<std::uint8_t> bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
  Converter t(16, 2, bytes, 0, 0);
  // 1001 is no multiple of the 4-byte frame, so a converter that rounded requests to whole frames
  // would show up in the next check.
  EXPECT_EQ(ReadAll(t.conv, 1001), bytes);   // requests are forwarded as they are
  EXPECT_EQ(t.input.Requests.front(), 1001);

  // A second cycle on the same objects; the input starts again from its first byte.
  t.conv.BeginRead();
  std::uint8_t* data = nullptr;
  std::int32_t n = 10;
  t.conv.ReadData(data, n);
  EXPECT_EQ(data, t.input.LastData);   // the input's own bytes, no copy
  t.conv.EndRead();
}

TEST(TAudioConverter, ShortReadsAndTheEnd) {
  // 16-bit stereo, delivered at most 10 bytes at a time: two whole frames, the rest dropped.
  Converter t(16, 2, PcmBytes(16, {100, 200, 300, 400, 500, 600}), 16, 1);
  // 8 bytes are two stereo frames, so the 12 bytes arrive as 8 and 4 and give output blocks of 4
  // and 2 bytes. A short read passes on what came instead of waiting for a full block.
  t.input.MaxChunk = 8;
  std::vector<std::int32_t> blocks;
  EXPECT_EQ(PcmValues(16, ReadAll(t.conv, 4096, &blocks)), (std::vector<std::int32_t>{150, 350, 550}));
  EXPECT_EQ(blocks, (std::vector<std::int32_t>{4, 2}));
}

// A request too small for one frame returns 0 bytes without touching the input. EndOfData stays
// false, so a caller must not take 0 bytes alone for the end.
TEST(TAudioConverter, RequestBelowOneFrameLeavesTheDataOpen) {
  Converter t(16, 1, PcmBytes(16, {1000, 2000}), 24, 2);
  t.conv.BeginRead();
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 5;   // one output frame is 6 bytes
  t.conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 0);
  EXPECT_FALSE(t.conv.EndOfData);
  EXPECT_TRUE(t.input.Requests.empty());
  // 12 bytes are two output frames, and both samples are still there to be read.
  bytes = 12;
  t.conv.ReadData(data, bytes);
  EXPECT_EQ(bytes, 12);
  t.conv.EndRead();
}

// Covers a missing input, a read before BeginRead, and formats that BeginRead refuses. The exact
// texts are part of the check.
TEST(TAudioConverter, BeginReadFailures) {
  TAudioConverter alone;
  try {
    alone.BeginRead();
    FAIL() << "began without input";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "Input is not assigned");
  }
  // A failed start also marks the end of data, so a loop that waits for EndOfData stops.
  EXPECT_TRUE(alone.EndOfData);

  Converter closed(16, 2, {1, 2, 3, 4}, 8, 1);
  try {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = 16;
    closed.conv.ReadData(data, bytes);
    ADD_FAILURE() << "read outside a cycle";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "The Stream is not opened");
  }

  struct Case {
    int inBits, inChannels, outBits;
    const char* message;
  };
  // The last field is the output width. The second case is 16 with a further bit set, 144 in all:
  // the width is judged as a whole and not by its low bits.
  for (const Case& c : std::vector<Case>{
           {12, 1, 16, "Unsupported input sample width: 12 bits (8, 16, 24 or 32 expected)"},
           {16 | 0x80, 1, 16, "Unsupported input sample width: 144 bits (8, 16, 24 or 32 expected)"},
           {16, 1, 4, "Unsupported output sample width: 4 bits (8, 16, 24 or 32 expected)"},
           {16, 0, 8, "Unsupported channel count: 0 (1 to 65535 expected)"}}) {
    Converter t(c.inBits, c.inChannels, {1, 2, 3, 4}, c.outBits, 0);
    try {
      t.conv.BeginRead();
      ADD_FAILURE() << c.message;
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(t.conv.EndOfData);
    t.conv.EndRead();   // the owner still ends the cycle; the input's cycle closes with it
    // The input clears Busy only when its own cycle ends, so this shows that EndRead reached it
    // even though BeginRead had thrown.
    EXPECT_FALSE(t.input.Busy);
    EXPECT_FALSE(t.conv.Busy);
  }
}

}  // namespace
}  // namespace marvok
