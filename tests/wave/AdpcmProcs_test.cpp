#include "audio/wave/AdpcmProcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ground/EAuException.h"
#include "ground/LittleEndian.h"

namespace marvok {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A read-only stream over bytes; Read hands out at most `chunk` bytes per call, so the block
// reads must cope with streams that deliver less than asked.
class TBytesStream : public TStream {
public:
  explicit TBytesStream(Bytes data, std::int64_t chunk = 1 << 30)
      : FData(std::move(data)), FChunk(chunk) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = std::min({count, FChunk, std::int64_t(FData.size()) - FPos});
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPos, std::size_t(n));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? FPos
                                                                 : std::int64_t(FData.size());
    FPos = base + offset;
    return FPos;
  }
  std::int64_t Size() override { return std::int64_t(FData.size()); }
  void SetSize(std::int64_t) override {}

private:
  Bytes FData;
  std::int64_t FChunk;
  std::int64_t FPos = 0;
};

std::vector<std::int16_t> Samples(const Bytes& b, std::size_t bytes) {
  std::vector<std::int16_t> s(bytes / 2);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = le::I16(&b[2 * i]);
  return s;
}

Bytes Pcm(const std::vector<std::int16_t>& s) {
  Bytes b(s.size() * 2);
  for (std::size_t i = 0; i < s.size(); ++i) le::PutI16(&b[2 * i], s[i]);
  return b;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = std::uint8_t(rng());
  return b;
}

// Where code i of channel k lies in an IMA data part of c channels (byte, high nibble?).
std::pair<std::size_t, bool> DVICodePlace(std::size_t i, std::size_t k, std::uint16_t c) {
  if (c == 1) return {i / 2, i % 2 == 1};
  return {(i / 2) / 4 * 8 + (i / 2) % 4 + 4 * k, i % 2 == 1};
}

std::uint8_t Nibble(const std::uint8_t* part, std::pair<std::size_t, bool> place) {
  const std::uint8_t b = part[place.first];
  return place.second ? b >> 4 : b & 15;
}

constexpr std::uint8_t kSentinel = 0xA5;

// Reads one block with the matching read and decodes it into a sentinel-filled buffer, as
// the reader does; returns the decoder's count and the output buffer.
struct TDecoded {
  std::int32_t Count = 0;
  Bytes Out;
};

TDecoded DecodeDVIBlock(const Bytes& block, std::uint16_t channels, TDVIState& st) {
  TBytesStream s(block);
  const std::uint16_t a = std::uint16_t(block.size());
  Bytes part(a - 4 * channels);
  EXPECT_TRUE(ReadDVIBlock(s, a, channels, part, st));
  TDecoded d{std::int32_t(part.size()), Bytes(16384 + 64, kSentinel)};
  if (channels == 2)
    DecodeDVIStereo(part, std::span(d.Out).first(16384), d.Count, st);
  else
    DecodeDVIMono(part, std::span(d.Out).first(16384), d.Count, st);
  return d;
}

TDecoded DecodeMSBlock(const Bytes& block, std::uint16_t channels, std::uint16_t s,
                       TMSState& st) {
  TBytesStream in(block);
  const std::uint16_t a = std::uint16_t(block.size());
  Bytes part(a - (channels == 2 ? 14 : 7));
  EXPECT_TRUE(ReadMSBlock(in, a, channels, part, st));
  TDecoded d{s - 2, Bytes(16384 + 64, kSentinel)};
  if (channels == 2)
    DecodeMSStereo(part, std::span(d.Out).first(16384), d.Count, st);
  else
    DecodeMSMono(part, std::span(d.Out).first(16384), d.Count, st);
  return d;
}

TMSState StandardCoefficients() {
  TMSState st;
  const std::int16_t c1[] = {256, 512, 0, 192, 240, 460, 392};
  const std::int16_t c2[] = {0, -256, 0, 64, 0, -208, -232};
  st.CoefficientCount = 7;
  for (int i = 0; i < 7; ++i) st.Coefficients[i] = {c1[i], c2[i]};
  return st;
}

std::size_t WrittenBytes(const Bytes& out) {
  std::size_t n = out.size();
  while (n > 0 && out[n - 1] == kSentinel) --n;
  return n;
}

// --- block sizes --------------------------------------------------------------------------

TEST(AdpcmBlocks, DecodeToTheirFrameCountAndNoFurther) {
  struct Case {
    bool ms;
    std::uint16_t channels, align, samplesPerBlock;
    std::int32_t count;       // what the decoder reports
    std::size_t outBytes;     // what it writes
  } cases[] = {
      {false, 1, 256, 0, 505, 1010},    // 504 codes after the header sample
      {false, 2, 2048, 0, 2041, 8164},
      {false, 1, 512, 0, 1017, 2034},
      {false, 2, 1024, 0, 1017, 4068},
      {true, 1, 256, 500, 1000, 1000},  // 249 data bytes, 500 samples
      {true, 2, 512, 500, 2000, 2000},  // 498 data bytes, 500 frames
      {true, 1, 256, 499, 996, 996},    // odd S: (S - 2) div 2 bytes, 2 + 2 * 248 samples
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.ms ? "MS" : "IMA") << " c=" << c.channels
                                      << " A=" << c.align);
    Bytes block = RandomBytes(c.align, c.align);
    TDecoded d;
    if (c.ms) {
      TMSState st = StandardCoefficients();
      for (std::uint16_t k = 0; k < c.channels; ++k) block[k] = std::uint8_t(k * 3);
      d = DecodeMSBlock(block, c.channels, c.samplesPerBlock, st);
    } else {
      TDVIState st;
      d = DecodeDVIBlock(block, c.channels, st);
    }
    EXPECT_EQ(d.Count, c.count);
    EXPECT_LE(WrittenBytes(d.Out), c.outBytes);
    EXPECT_TRUE(std::all_of(d.Out.begin() + c.outBytes, d.Out.end(),
                            [](std::uint8_t b) { return b == kSentinel; }));
  }
}

// --- IMA decoding -------------------------------------------------------------------------

TEST(AdpcmDVIDecode, RunsOfOneCodeStopAtTheLimits) {
  struct Case {
    std::int16_t predictor;
    std::uint8_t index, code;
    std::int16_t last;
    std::uint8_t lastIndex;
  } cases[] = {
      {0, 0, 7, 32767, 88},     // full rise: clamps at the top, index at 88
      {0, 0, 15, -32767, 88},   // full fall: -32767, not -32768
      {-32768, 40, 8, -32767, 0},  // the header sample may be -32768; decoding lifts it
      {5, 0, 8, 5, 0},          // sign only at index 0: 7 >> 3 = 0, nothing moves
      {5, 0, 0, 5, 0},
      {100, 3, 0, 103, 0},      // +1 at steps 10, 9, 8; at index 0 the step 7 >> 3 adds 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << int(c.code) << " from " << c.predictor);
    Bytes block(256, std::uint8_t(c.code | c.code << 4));
    le::PutI16(&block[0], c.predictor);
    block[2] = c.index;
    block[3] = 0;
    TDVIState st;
    const TDecoded d = DecodeDVIBlock(block, 1, st);
    const auto s = Samples(d.Out, 2 * std::size_t(d.Count));
    EXPECT_EQ(s.front(), c.predictor);
    EXPECT_EQ(s.back(), c.last);
    EXPECT_EQ(st[0].StepIndex, c.lastIndex);
    EXPECT_GE(*std::min_element(s.begin() + 1, s.end()), -32767);
  }
}

TEST(AdpcmDVIDecode, CodesAreTakenInTheirNibbleOrder) {
  // Random codes, decoded one by one, must equal the block decode: code i of a channel lies
  // low nibble first; stereo alternates 4-byte groups of channel 0 and channel 1.
  for (std::uint16_t c : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << c << " channels");
    const std::uint16_t a = 1024;
    Bytes block = RandomBytes(a, 7 + c);
    for (std::uint16_t k = 0; k < c; ++k) block[4 * k + 2] = std::uint8_t(20 + 30 * k);
    TDVIState st;
    const TDecoded d = DecodeDVIBlock(block, c, st);
    const auto s = Samples(d.Out, 2 * std::size_t(d.Count) * c);
    const std::size_t codes = c == 1 ? 2 * (a - 4) : a - 8;
    for (std::uint16_t k = 0; k < c; ++k) {
      TDVIChannel ch{le::I16(&block[4 * k]), block[4 * k + 2]};
      EXPECT_EQ(s[k], ch.Predictor);
      for (std::size_t i = 0; i < codes; ++i) {
        const std::int16_t want = DecodeDVISample(ch, Nibble(&block[4 * c], DVICodePlace(i, k, c)));
        ASSERT_EQ(s[(i + 1) * c + k], want) << "channel " << k << " code " << i;
      }
      EXPECT_EQ(st[k].Predictor, ch.Predictor);
      EXPECT_EQ(st[k].StepIndex, ch.StepIndex);
    }
  }
}

TEST(AdpcmDVIDecode, StepIndexBeyondTheTableIsClamped) {
  Bytes block = RandomBytes(256, 3);
  block[2] = 200;
  Bytes clamped = block;
  clamped[2] = 88;
  TDVIState a, b;
  const TDecoded da = DecodeDVIBlock(block, 1, a);
  const TDecoded db = DecodeDVIBlock(clamped, 1, b);
  EXPECT_EQ(da.Out, db.Out);
  EXPECT_EQ(a[0].StepIndex, b[0].StepIndex);
}

// --- Microsoft ADPCM decoding -------------------------------------------------------------

TEST(AdpcmMSDecode, DeltaAdaptsInSixteenBitsWithAFloorOf16) {
  // Coefficients (0, 0) make every prediction 0, so a sample shows the delta it was coded
  // with: the first code 8 (-8, adaptation 768) sets the delta that the second code 1 shows.
  struct Case {
    std::int16_t delta, next;
  } cases[] = {
      {100, 300},     // 100 * 768 / 256
      {22000, 464},   // 66000 wraps to 464
      {21846, 16},    // 65538 wraps to 2, below the floor
      {12000, 16},    // 36000 wraps to a negative value
      {-50, 16},      // a negative header delta ends at the floor after one code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    TMSState st;
    st.CoefficientCount = 1;
    Bytes block(16, 0);
    le::PutI16(&block[1], c.delta);
    block[7] = 0x81;
    const TDecoded d = DecodeMSBlock(block, 1, 4, st);
    const auto s = Samples(d.Out, std::size_t(d.Count));
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[2], std::clamp(-8 * c.delta, -32768, 32767));
    EXPECT_EQ(s[3], c.next);
  }
}

TEST(AdpcmMSDecode, PredictionRoundsTowardZeroAndClampsTo16Bits) {
  struct Case {
    std::int16_t coef1, coef2, sample1, sample2;
    std::uint8_t code;
    std::int16_t delta, want;
  } cases[] = {
      {128, 0, -1, 0, 0, 16, 0},           // -0.5 rounds to 0, not to -1
      {192, 64, -3, -2, 0, 16, -2},        // (-576 - 128) / 256 = -2.75 -> -2
      {512, -256, 32767, 0, 7, 1000, 32767},
      {512, -256, -32768, 32767, 8, 1000, -32768},
      {-32768, -32768, -32768, -32768, 0, 16, 32767},  // 2^31 / 256: the widest sum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.coef1 << "," << c.coef2);
    TMSChannel ch{0, c.delta, c.sample1, c.sample2};
    EXPECT_EQ(DecodeMSSample(ch, {c.coef1, c.coef2}, c.code), c.want);
    EXPECT_EQ(ch.Sample1, c.want);
    EXPECT_EQ(ch.Sample2, c.sample1);
  }
}

TEST(AdpcmMSDecode, HeaderFieldsAndNibblesGoToTheirChannels) {
  // Mono: second sample, first sample, then high nibble before low. Stereo: the high nibble
  // is channel 0, the low nibble channel 1; header fields alternate by channel.
  for (std::uint16_t c : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << c << " channels");
    const std::uint16_t a = 256, spb = c == 1 ? 500 : 244;
    const std::size_t header = c == 1 ? 7 : 14;
    Bytes block = RandomBytes(a, 11 + c);
    TMSState st = StandardCoefficients();
    TMSChannel want[2];
    for (std::uint16_t k = 0; k < c; ++k) {
      block[k] = std::uint8_t(k == 0 ? 1 : 6);
      const std::size_t d = c == 1 ? 1 : 2 + 2 * k;
      le::PutI16(&block[d], std::int16_t(40 + 30 * k));
      want[k] = {block[k], le::I16(&block[d]), le::I16(&block[d + 2 * c]),
                 le::I16(&block[d + 4 * c])};
    }
    const TDecoded d = DecodeMSBlock(block, c, spb, st);
    const auto s = Samples(d.Out, std::size_t(d.Count));
    for (std::uint16_t k = 0; k < c; ++k) {
      EXPECT_EQ(s[k], want[k].Sample2);
      EXPECT_EQ(s[c + k], want[k].Sample1);
    }
    std::vector<std::int16_t> ref;
    for (std::size_t i = 0; i < std::size_t(spb - 2) / (3 - c); ++i) {
      const std::uint8_t b = block[header + i];
      const auto& p0 = st.Coefficients[want[0].PredictorIndex];
      ref.push_back(DecodeMSSample(want[0], p0, b >> 4));
      if (c == 1)
        ref.push_back(DecodeMSSample(want[0], p0, b & 15));
      else
        ref.push_back(DecodeMSSample(want[1], st.Coefficients[want[1].PredictorIndex], b & 15));
    }
    EXPECT_EQ(std::vector<std::int16_t>(s.begin() + 2 * c, s.end()), ref);
  }
}

TEST(AdpcmMSDecode, ANegativeHeaderDeltaAdaptsRoundingTowardZero) {
  // -20001 * 614 / 256 = -47971.1: toward zero -47971, which wraps to 17565 (rounding down
  // would give 17564). Coefficients (0, 0) let the second code show the adapted delta.
  for (std::uint16_t c : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << c << " channels");
    TMSState st;
    st.CoefficientCount = 1;
    Bytes block(7u * c + 2, 0);
    for (std::uint16_t k = 0; k < c; ++k) le::PutI16(&block[c == 1 ? 1 : 2 + 2 * k], -20001);
    if (c == 1) {
      block[7] = 0x71;
    } else {
      block[14] = 0x77;
      block[15] = 0x11;
    }
    const TDecoded d = DecodeMSBlock(block, c, 4, st);
    const auto s = Samples(d.Out, std::size_t(d.Count));
    ASSERT_EQ(s.size(), 4u * c);
    for (std::uint16_t k = 0; k < c; ++k) {
      EXPECT_EQ(s[2 * c + k], -32768);
      EXPECT_EQ(s[(c == 1 ? 3 : 6) + k], 17565);
    }
  }
}

TEST(AdpcmMSDecode, BlocksDecodeAsOneCodeAtATimeForAnyHeader) {
  // Header deltas of either sign and any size, samples and coefficients up to full scale
  // (both -32768 included): every block decode equals the single-code reference.
  std::mt19937 rng(21);
  const std::int16_t edges[] = {-32768, -32767, -1, 0, 1, 15, 16, 17, 32767};
  // Large negative deltas wrap to positive ones after the first code, where rounding toward
  // zero and rounding down part.
  const std::int16_t deltas[] = {-32768, -20001, -12345, -50, -1, 0, 15, 16, 21846, 22000, 32767};
  auto value = [&] {
    return rng() % 4 == 0 ? edges[rng() % std::size(edges)] : std::int16_t(rng());
  };
  for (int round = 0; round < 200; ++round) {
    const std::uint16_t c = round % 2 ? 2 : 1;
    const std::uint16_t a = std::uint16_t(64 + rng() % 200);
    const std::size_t header = 7u * c;
    const std::uint16_t spb =
        std::uint16_t(2 + (c == 1 ? 2 * (a - header) - rng() % 2 : a - header));
    SCOPED_TRACE(::testing::Message() << "round " << round << " c=" << c << " A=" << a);
    Bytes block = RandomBytes(a, 100 + round);
    TMSState st;
    st.CoefficientCount = 2;
    st.Coefficients[0] = {value(), value()};
    st.Coefficients[1] = round % 5 == 0 ? TMSCoefficient{-32768, -32768}
                                        : TMSCoefficient{value(), value()};
    TMSChannel want[2];
    for (std::uint16_t k = 0; k < c; ++k) {
      block[k] = std::uint8_t(rng() % 2);
      const std::size_t d = c == 1 ? 1 : 2 + 2 * k;
      le::PutI16(&block[d], rng() % 2 ? deltas[rng() % std::size(deltas)] : value());
      le::PutI16(&block[d + 2 * c], value());
      le::PutI16(&block[d + 4 * c], value());
      want[k] = {block[k], le::I16(&block[d]), le::I16(&block[d + 2 * c]),
                 le::I16(&block[d + 4 * c])};
    }
    const TDecoded d = DecodeMSBlock(block, c, spb, st);
    const auto s = Samples(d.Out, std::size_t(d.Count));
    std::vector<std::int16_t> ref;
    for (std::uint16_t k = 0; k < c; ++k) ref.push_back(want[k].Sample2);
    for (std::uint16_t k = 0; k < c; ++k) ref.push_back(want[k].Sample1);
    for (std::size_t i = 0; i < std::size_t(spb - 2) / (3 - c); ++i) {
      const std::uint8_t b = block[header + i];
      for (std::uint16_t k = 0; k < 2; ++k) {
        TMSChannel& ch = want[c == 1 ? 0 : k];
        ref.push_back(DecodeMSSample(ch, st.Coefficients[ch.PredictorIndex], k ? b & 15 : b >> 4));
      }
    }
    ASSERT_EQ(s, ref);
    for (std::uint16_t k = 0; k < c; ++k) {
      EXPECT_EQ(st.Channels[k].Delta, want[k].Delta);
      EXPECT_EQ(st.Channels[k].Sample1, want[k].Sample1);
      EXPECT_EQ(st.Channels[k].Sample2, want[k].Sample2);
    }
  }
}

TEST(AdpcmMSDecode, PredictorIndexBeyondTheCoefficientsIsClamped) {
  Bytes block = RandomBytes(128, 5);
  le::PutI16(&block[1], 50);
  block[0] = 7;  // one past the standard seven pairs
  Bytes last = block;
  last[0] = 6;
  TMSState a = StandardCoefficients(), b = StandardCoefficients();
  EXPECT_EQ(DecodeMSBlock(block, 1, 200, a).Out, DecodeMSBlock(last, 1, 200, b).Out);
  EXPECT_EQ(a.Channels[0].PredictorIndex, 6);

  // No pairs at all: the block still decodes, from zero coefficients.
  TMSState none;
  block[0] = 255;
  EXPECT_EQ(DecodeMSBlock(block, 1, 200, none).Count, 400);
}

// --- block reads --------------------------------------------------------------------------

TEST(AdpcmBlockRead, AShortLastBlockReadsAsZerosThenTheDataEnds) {
  // One whole block and 10 bytes of the next, handed out 3 bytes per Read call; into a
  // data-part buffer of the data part's size, and of the whole block's (one read per block).
  for (int shape = 0; shape < 8; ++shape) {
    const bool ms = shape & 1, wide = shape & 4;
    const std::uint16_t c = shape & 2 ? 2 : 1;
    SCOPED_TRACE(::testing::Message() << (ms ? "MS " : "IMA ") << c << (wide ? " wide" : ""));
    const std::uint16_t a = 64;
    const std::size_t header = ms ? 7 * c : 4 * c;
    Bytes file = RandomBytes(a + 10 + header, 17);
    TBytesStream s(file, 3);
    Bytes part(wide ? a : a - header, 0xEE);
    TDVIState ima;
    TMSState msState;
    auto read = [&] {
      return ms ? ReadMSBlock(s, a, c, part, msState) : ReadDVIBlock(s, a, c, part, ima);
    };
    ASSERT_TRUE(read());
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + (a - header), file.begin() + header));
    const std::int16_t first = ms ? le::I16(&file[ms && c == 2 ? 6 : 3]) : le::I16(&file[0]);
    EXPECT_EQ(ms ? msState.Channels[0].Sample1 : ima[0].Predictor, first);
    ASSERT_TRUE(read());
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 10, file.begin() + a + header));
    EXPECT_TRUE(std::all_of(part.begin() + 10, part.end(), [](auto b) { return b == 0; }));
    EXPECT_FALSE(read());
  }
}

TEST(AdpcmBlockRead, ABlockCutInsideItsHeaderKeepsWhatWasRead) {
  Bytes file = {0x34, 0x12, 30, 0, 0x99, 0x88};  // stereo: channel 0 whole, channel 1 cut
  TBytesStream s(file);
  Bytes part(64 - 8, 0xEE);
  TDVIState st;
  ASSERT_TRUE(ReadDVIBlock(s, 64, 2, part, st));
  EXPECT_EQ(st[0].Predictor, 0x1234);
  EXPECT_EQ(st[0].StepIndex, 30);
  EXPECT_EQ(st[1].Predictor, std::int16_t(0x8899));
  EXPECT_EQ(st[1].StepIndex, 0);
  EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](auto b) { return b == 0; }));
}

TEST(AdpcmBlockRead, AnEmptyStreamYieldsNoBlock) {
  TBytesStream s({});
  Bytes part(256);
  TDVIState ima;
  TMSState ms;
  EXPECT_FALSE(ReadDVIBlock(s, 260, 1, part, ima));
  EXPECT_FALSE(ReadMSBlock(s, 263, 1, part, ms));
}

// --- IMA encoding -------------------------------------------------------------------------

std::vector<std::int16_t> TestSignal(std::size_t frames, std::uint16_t channels, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 300);
  std::vector<std::int16_t> s(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t k = 0; k < channels; ++k) {
      const double v = 20000 * std::sin(0.013 * double(i) * (k + 1) + k) + noise(rng);
      s[i * channels + k] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
  return s;
}

TEST(AdpcmDVIEncode, BlocksDecodeToTheEncodersPredictorSampleForSample) {
  for (std::uint16_t c : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << c << " channels");
    const std::uint16_t b = 512;
    const std::size_t frames = c == 1 ? 2 * (b - 4) + 1 : b - 7;  // 1017 and 505
    const auto x = TestSignal(frames, c, c);
    TDVIState enc;
    enc[0].StepIndex = 12;  // carried over from an earlier block
    enc[1].StepIndex = 40;
    TDVIState ref = enc;
    for (std::uint16_t k = 0; k < c; ++k) enc[k].Predictor = ref[k].Predictor = x[k];
    const Bytes pcm = Pcm(std::vector<std::int16_t>(x.begin() + c, x.end()));
    Bytes block(b);
    if (c == 1)
      EncodeDVIMono(pcm, block, enc);
    else
      EncodeDVIStereo(pcm, block, enc);

    // The encoder's own predictor after each sample, and the codes where the layout puts them.
    std::vector<std::int16_t> want(x.begin(), x.begin() + c);
    want.resize(frames * c);
    for (std::uint16_t k = 0; k < c; ++k) {
      EXPECT_EQ(le::I16(&block[4 * k]), x[k]);
      EXPECT_EQ(block[4 * k + 2], ref[k].StepIndex);
      EXPECT_EQ(block[4 * k + 3], 0);
      for (std::size_t i = 1; i < frames; ++i) {
        const std::uint8_t code = EncodeDVISample(ref[k], x[i * c + k]);
        want[i * c + k] = ref[k].Predictor;
        ASSERT_EQ(Nibble(&block[4 * c], DVICodePlace(i - 1, k, c)), code) << "sample " << i;
      }
      EXPECT_EQ(enc[k].StepIndex, ref[k].StepIndex);
    }
    if (c == 2) {
      EXPECT_EQ(enc[0].Predictor, ref[0].Predictor);
      EXPECT_EQ(enc[1].Predictor, ref[1].Predictor);
    }

    TDVIState dec;
    const TDecoded d = DecodeDVIBlock(block, c, dec);
    ASSERT_EQ(std::size_t(d.Count), frames);
    const auto got = Samples(d.Out, frames * c * 2);
    EXPECT_EQ(got, want);
    // And the coding is faithful: this signal stays well within a few hundred LSB.
    double err = 0;
    for (std::size_t i = 0; i < got.size(); ++i) err = std::max(err, std::abs(double(got[i]) - x[i]));
    EXPECT_LT(err, 1500);
  }
}

TEST(AdpcmDVIEncode, SilenceCodesToZero) {
  for (std::uint16_t c : {1, 2}) {
    const std::uint16_t b = 256;
    TDVIState st;
    const Bytes pcm((c == 1 ? 2 * (b - 4) : b - 8) * 2 * c, 0);
    Bytes block(b, 0xFF);
    if (c == 1)
      EncodeDVIMono(pcm, block, st);
    else
      EncodeDVIStereo(pcm, block, st);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](auto v) { return v == 0; })) << c;
    EXPECT_EQ(st[0].StepIndex, 0);
  }
}

TEST(AdpcmDVIEncode, AFullScaleStepClimbsEightIndexesPerSampleAndStopsAtTheTop) {
  // Ten codes of 7 carry the index from 0 to 80 and the predictor to three quarters of full
  // scale; from there the predictor settles onto 32767, never beyond it.
  const std::uint16_t b = 64;
  TDVIState st;
  const Bytes pcm = Pcm(std::vector<std::int16_t>(2 * (b - 4), 32767));
  Bytes block(b);
  EncodeDVIMono(pcm, block, st);
  TDVIChannel ch;
  for (std::size_t i = 0; i < 2 * (b - 4); ++i) {
    const std::uint8_t code = Nibble(&block[4], DVICodePlace(i, 0, 1));
    DecodeDVISample(ch, code);
    if (i < 10) {
      EXPECT_EQ(code, 7) << "sample " << i;
      EXPECT_EQ(ch.StepIndex, 8 * (i + 1)) << "sample " << i;
    }
    EXPECT_GT(ch.Predictor, 0);
  }
  EXPECT_EQ(ch.Predictor, 32767);
  EXPECT_EQ(st[0].StepIndex, ch.StepIndex);
}

// --- misuse -------------------------------------------------------------------------------

TEST(AdpcmProcs, BuffersTooSmallForTheBlockAreRefused) {
  TDVIState ima;
  TMSState ms;
  Bytes small(100), big(20000);
  std::int32_t n;
  TBytesStream s(Bytes(300));
  EXPECT_THROW(ReadDVIBlock(s, 3, 1, big, ima), EAuException);        // no room for a header
  EXPECT_THROW(ReadDVIBlock(s, 200, 2, small, ima), EAuException);    // data part too small
  EXPECT_THROW(ReadMSBlock(s, 13, 2, big, ms), EAuException);
  EXPECT_THROW((n = 100, DecodeDVIMono(big, small, n, ima)), EAuException);
  EXPECT_THROW((n = 12, DecodeDVIStereo(big, big, n, ima)), EAuException);  // not groups of 8
  EXPECT_THROW((n = 300, DecodeMSMono(small, big, n, ms)), EAuException);
  EXPECT_THROW((n = 120, DecodeMSStereo(big, small, n, ms)), EAuException);
  EXPECT_THROW((n = -1, DecodeMSStereo(big, big, n, ms)), EAuException);
  EXPECT_THROW(EncodeDVIMono(big, std::span(big).first(4), ima), EAuException);
  EXPECT_THROW(EncodeDVIStereo(big, std::span(big).first(8), ima), EAuException);
  EXPECT_THROW(EncodeDVIStereo(big, std::span(big).first(516), ima), EAuException);
  EXPECT_THROW(EncodeDVIMono(small, std::span(big).first(512), ima), EAuException);
}

}  // namespace
}  // namespace marvok
