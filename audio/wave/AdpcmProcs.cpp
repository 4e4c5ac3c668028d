#include "audio/wave/AdpcmProcs.h"

#include <algorithm>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ground/EAuException.h"
#include "ground/LittleEndian.h"
#include "ground/VectorClones.h"
#if MARVOK_HAS_AVX2
#include <immintrin.h>
#endif

namespace marvok {

namespace {

void Require(bool fits) {
  if (!fits) throw EAuException("ADPCM block does not fit its buffer");
}

// A stream may hand out fewer bytes than asked before its end; only 0 means the end.
std::int64_t ReadUpTo(TStream& stream, std::uint8_t* p, std::int64_t count) {
  std::int64_t got = 0;
  while (got < count) {
    const std::int64_t n = stream.Read(p + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// Reads one block as a header and a data part; whatever the stream lacks stays zero.
// Returns false when the stream yields nothing (at or beyond its end). A data-part buffer
// that can hold the whole block takes it in one read, the data part then moved to its start.
bool ReadBlock(TStream& stream, std::uint16_t blockAlign, std::span<std::uint8_t> header,
               std::span<std::uint8_t> dataPart) {
  const std::size_t partSize = blockAlign - header.size();
  std::fill(header.begin(), header.end(), std::uint8_t(0));
  if (dataPart.size() >= blockAlign) {
    std::fill_n(dataPart.begin(), blockAlign, std::uint8_t(0));
    const std::int64_t got = ReadUpTo(stream, dataPart.data(), blockAlign);
    std::copy_n(dataPart.begin(), header.size(), header.begin());
    std::memmove(dataPart.data(), dataPart.data() + header.size(), partSize);
    std::fill_n(dataPart.begin() + std::ptrdiff_t(partSize), header.size(), std::uint8_t(0));
    return got > 0;
  }
  std::fill_n(dataPart.begin(), partSize, std::uint8_t(0));
  std::int64_t got = ReadUpTo(stream, header.data(), std::int64_t(header.size()));
  if (got == std::int64_t(header.size()))
    got += ReadUpTo(stream, dataPart.data(), std::int64_t(partSize));
  return got > 0;
}

std::uint8_t ClampStepIndex(std::uint8_t index) { return std::min(index, DVIMaxStepIndex); }

// The block decoders look up, per step index and code, the predictor change and the next
// index: one load on the sample-to-sample path instead of the shift-adds.
struct TDVITransition {
  std::int32_t Delta;
  std::uint32_t NextIndex;
};
using TDVITransitions = std::array<std::array<TDVITransition, 16>, DVIMaxStepIndex + 1>;

constexpr TDVITransitions MakeDVITransitions() {
  TDVITransitions t{};
  for (std::uint8_t i = 0; i <= DVIMaxStepIndex; ++i)
    for (std::uint8_t code = 0; code < 16; ++code)
      t[i][code] = {DVIDelta(i, code), DVINextIndex(i, code)};
  return t;
}
constexpr TDVITransitions DVITransitions = MakeDVITransitions();

// DecodeDVISample by table.
inline std::int32_t DecodeDVIFast(std::int32_t& p, std::uint32_t& index, std::uint32_t code) {
  const TDVITransition& t = DVITransitions[index][code];
  p = std::clamp(p + t.Delta, -32767, 32767);
  index = t.NextIndex;
  return p;
}

// EncodeDVISample without branches (the comparisons go either way at random on real sound),
// with the predictor update by table.
inline std::uint32_t EncodeDVIFast(std::int32_t& p, std::uint32_t& index, std::int32_t x) {
  std::int32_t diff = x - p;
  const std::uint32_t sign = (std::uint32_t(diff) >> 28) & 8;
  diff = diff < 0 ? -diff : diff;
  const std::int32_t step = std::int32_t(DVIStepTable[index]);
  const std::uint32_t b4 = diff >= step;
  diff -= step & -std::int32_t(b4);
  const std::uint32_t b2 = diff >= (step >> 1);
  diff -= (step >> 1) & -std::int32_t(b2);
  const std::uint32_t b1 = diff >= (step >> 2);
  const std::uint32_t code = sign | b4 << 2 | b2 << 1 | b1;
  DecodeDVIFast(p, index, code);
  return code;
}

// A predictor index beyond the file's coefficient pairs takes the last pair; the table is
// zero beyond the count, so even a count of 0 reads defined values.
std::uint8_t ClampPredictorIndex(std::uint8_t index, std::uint16_t count) {
  const std::uint16_t pairs = std::min(count, MSMaxCoefficients);
  if (index < pairs) return index;
  return std::uint8_t(pairs == 0 ? 0 : pairs - 1);
}

// The channel fields of a block header (4 bytes a channel) into state.
void ParseDVIHeader(const std::uint8_t* h, std::uint16_t channels, TDVIState& state) {
  for (std::size_t k = 0; k < std::size_t(channels == 2 ? 2 : 1); ++k) {
    state[k].Predictor = le::I16(&h[4 * k]);
    state[k].StepIndex = ClampStepIndex(h[4 * k + 2]);
  }
}

// The channel fields of a block header (7 bytes a channel) into state.
void ParseMSHeader(const std::uint8_t* h, std::uint16_t channels, TMSState& state) {
  auto& c = state.Channels;
  if (channels == 2) {
    // Fields alternate by channel: indexes at 0-1, deltas at 2-5, first samples at 6-9,
    // second samples at 10-13.
    for (std::size_t k = 0; k < 2; ++k) {
      c[k].PredictorIndex = ClampPredictorIndex(h[k], state.CoefficientCount);
      c[k].Delta = le::I16(&h[2 + 2 * k]);
      c[k].Sample1 = le::I16(&h[6 + 2 * k]);
      c[k].Sample2 = le::I16(&h[10 + 2 * k]);
    }
  } else {
    c[0].PredictorIndex = ClampPredictorIndex(h[0], state.CoefficientCount);
    c[0].Delta = le::I16(&h[1]);
    c[0].Sample1 = le::I16(&h[3]);
    c[0].Sample2 = le::I16(&h[5]);
  }
}

}  // namespace

bool ReadDVIBlock(TStream& stream, std::uint16_t blockAlign, std::uint16_t channels,
                  std::span<std::uint8_t> dataPart, TDVIState& state) {
  const std::size_t headerSize = channels == 2 ? 8 : 4;
  Require(blockAlign >= headerSize && dataPart.size() >= blockAlign - headerSize);
  std::array<std::uint8_t, 8> header;
  const bool read = ReadBlock(stream, blockAlign, std::span(header).first(headerSize), dataPart);
  if (!read) return false;
  ParseDVIHeader(header.data(), channels, state);
  return true;
}

bool ReadMSBlock(TStream& stream, std::uint16_t blockAlign, std::uint16_t channels,
                 std::span<std::uint8_t> dataPart, TMSState& state) {
  const std::size_t headerSize = channels == 2 ? 14 : 7;
  Require(blockAlign >= headerSize && dataPart.size() >= blockAlign - headerSize);
  std::array<std::uint8_t, 14> h;
  if (!ReadBlock(stream, blockAlign, std::span(h).first(headerSize), dataPart)) return false;
  ParseMSHeader(h.data(), channels, state);
  return true;
}

void DecodeDVIMono(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                   std::int32_t& count, TDVIState& state) {
  const std::int32_t n = count;
  Require(n >= 0 && std::size_t(n) <= dataPart.size() &&
          samples.size() >= (2 * std::size_t(n) + 1) * 2);
  std::int32_t p = state[0].Predictor;
  std::uint32_t index = ClampStepIndex(state[0].StepIndex);
  std::uint8_t* out = samples.data();
  le::PutI16(out, std::int16_t(p));
  out += 2;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint8_t b = dataPart[i];
    le::PutI16(out, std::int16_t(DecodeDVIFast(p, index, b & 15)));
    le::PutI16(out + 2, std::int16_t(DecodeDVIFast(p, index, b >> 4)));
    out += 4;
  }
  state[0] = {std::int16_t(p), std::uint8_t(index)};
  count = 2 * n + 1;
}

void DecodeDVIStereo(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                     std::int32_t& count, TDVIState& state) {
  const std::int32_t n = count;
  Require(n >= 0 && n % 8 == 0 && std::size_t(n) <= dataPart.size() &&
          samples.size() >= (std::size_t(n) + 1) * 4);
  // Both channels advance together: two independent chains keep the processor busy.
  std::int32_t p0 = state[0].Predictor, p1 = state[1].Predictor;
  std::uint32_t i0 = ClampStepIndex(state[0].StepIndex), i1 = ClampStepIndex(state[1].StepIndex);
  std::uint8_t* out = samples.data();
  le::PutI16(out, std::int16_t(p0));
  le::PutI16(out + 2, std::int16_t(p1));
  out += 4;
  // Each 8-byte group holds 8 codes of channel 0 and then 8 of channel 1.
  for (std::int32_t g = 0; g < n; g += 8) {
    const std::uint8_t* w = &dataPart[g];
    for (int j = 0; j < 4; ++j) {
      const std::uint8_t l = w[j], r = w[j + 4];
      le::PutI16(out, std::int16_t(DecodeDVIFast(p0, i0, l & 15)));
      le::PutI16(out + 2, std::int16_t(DecodeDVIFast(p1, i1, r & 15)));
      le::PutI16(out + 4, std::int16_t(DecodeDVIFast(p0, i0, l >> 4)));
      le::PutI16(out + 6, std::int16_t(DecodeDVIFast(p1, i1, r >> 4)));
      out += 8;
    }
  }
  state[0] = {std::int16_t(p0), std::uint8_t(i0)};
  state[1] = {std::int16_t(p1), std::uint8_t(i1)};
  count = n + 1;
}

namespace {

// Per data byte: both Microsoft ADPCM codes as signed values and their adaptation factors,
// one load instead of the nibble arithmetic and two table reads.
struct TMSByteCodes {
  std::int32_t HighCode, LowCode, HighAdapt, LowAdapt;
};

constexpr std::array<TMSByteCodes, 256> MakeMSByteCodes() {
  std::array<TMSByteCodes, 256> t{};
  for (std::int32_t b = 0; b < 256; ++b) {
    const std::int32_t hi = b >> 4, lo = b & 15;
    t[std::size_t(b)] = {(hi ^ 8) - 8, (lo ^ 8) - 8, MSAdaptationTable[std::size_t(hi)],
                         MSAdaptationTable[std::size_t(lo)]};
  }
  return t;
}
constexpr std::array<TMSByteCodes, 256> MSByteCodes = MakeMSByteCodes();

// The running state of one Microsoft ADPCM channel, held in locals for the block's duration.
// The first code goes through DecodeMSCode; after it the delta lies between 16 and 32767, so
// the adaptation product is positive and its division by 256 is a plain shift.
struct TMSRun {
  std::int64_t S1, S2, C1, C2;
  std::int32_t Delta;
  TMSRun() = default;
  TMSRun(const TMSState& state, std::size_t k) {
    const TMSChannel& ch = state.Channels[k];
    const TMSCoefficient& c =
        state.Coefficients[ClampPredictorIndex(ch.PredictorIndex, state.CoefficientCount)];
    S1 = ch.Sample1, S2 = ch.Sample2, Delta = ch.Delta, C1 = c.Coef1, C2 = c.Coef2;
  }
  std::int16_t First(std::uint32_t code) {
    std::int32_t s1 = std::int32_t(S1), s2 = std::int32_t(S2);
    const std::int32_t p = DecodeMSCode(s1, s2, Delta, std::int32_t(C1), std::int32_t(C2), code);
    S1 = s1, S2 = s2;
    return std::int16_t(p);
  }
  std::int16_t Next(std::int32_t code, std::int32_t adapt) {
    // 64-bit sum: two products of -32768 would overflow 32 bits.
    std::int32_t p = std::int32_t((S1 * C1 + S2 * C2) / 256) + Delta * code;
    p = std::clamp(p, -32768, 32767);
    const std::int32_t d = std::int16_t(std::uint16_t((Delta * adapt) >> 8));
    Delta = d < MSMinDelta ? MSMinDelta : d;
    S2 = S1;
    S1 = p;
    return std::int16_t(p);
  }
  void StoreTo(TMSChannel& ch) const {
    ch.Sample1 = std::int16_t(S1), ch.Sample2 = std::int16_t(S2), ch.Delta = std::int16_t(Delta);
  }
};

// Two 16-bit samples as one little-endian 32-bit store, the first in the low half.
inline void PutPair(std::uint8_t* out, std::int16_t first, std::int16_t second) {
  le::PutU32(out, std::uint32_t(std::uint16_t(first)) | std::uint32_t(std::uint16_t(second)) << 16);
}

#if defined(__SSE2__)
// Per data byte, as 16-bit lanes: high code, 0, low code, 0, high adaptation, 0, low
// adaptation, 0. Multiplied pairwise with the deltas (delta, 0 per channel), one instruction
// gives both channels' delta x code and delta x adaptation.
using TMSByteLanes = std::array<std::array<std::int16_t, 8>, 256>;
constexpr TMSByteLanes MakeMSByteLanes() {
  TMSByteLanes t{};
  for (std::size_t b = 0; b < 256; ++b) {
    const TMSByteCodes& c = MSByteCodes[b];
    t[b] = {std::int16_t(c.HighCode), 0, std::int16_t(c.LowCode),   0,
            std::int16_t(c.HighAdapt), 0, std::int16_t(c.LowAdapt), 0};
  }
  return t;
}
alignas(16) constexpr TMSByteLanes MSByteLanes = MakeMSByteLanes();

// Both channels of a stereo block at once, from the second data byte on (both deltas are then
// 16 to 32767). Each 32-bit lane pairs a channel's two samples with its two coefficients, so
// one multiply-add forms both predictions; the 32-bit sums are exact unless both
// coefficients are -32768, which the caller leaves to the scalar loop. The pack to 16 bits
// saturates, which is the clamp.
void DecodeMSStereoLanes(const std::uint8_t* in, std::size_t bytes, std::uint8_t* out,
                         TMSRun& left, TMSRun& right) {
  __m128i s = _mm_setr_epi16(std::int16_t(left.S1), std::int16_t(left.S2),
                             std::int16_t(right.S1), std::int16_t(right.S2), 0, 0, 0, 0);
  const __m128i c = _mm_setr_epi16(std::int16_t(left.C1), std::int16_t(left.C2),
                                   std::int16_t(right.C1), std::int16_t(right.C2), 0, 0, 0, 0);
  __m128i d = _mm_setr_epi32(left.Delta, right.Delta, left.Delta, right.Delta);
  __m128i previous = _mm_setr_epi16(std::int16_t(left.S1), std::int16_t(right.S1), 0, 0, 0, 0, 0, 0);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128i minDelta = _mm_set1_epi32(MSMinDelta);
  for (std::size_t i = 0; i < bytes; ++i) {
    const __m128i lanes =
        _mm_load_si128(reinterpret_cast<const __m128i*>(MSByteLanes[in[i]].data()));
    const __m128i products = _mm_madd_epi16(d, lanes);   // delta x code, delta x adaptation
    __m128i sum = _mm_madd_epi16(s, c);
    // Division by 256 rounding toward zero: negative sums are raised by 255 first.
    sum = _mm_add_epi32(sum, _mm_srli_epi32(_mm_srai_epi32(sum, 31), 24));
    const __m128i p = _mm_add_epi32(_mm_srai_epi32(sum, 8), products);
    const __m128i p16 = _mm_packs_epi32(p, p);
    le::PutU32(out + 4 * i, std::uint32_t(_mm_cvtsi128_si32(p16)));
    s = _mm_unpacklo_epi16(p16, previous);
    previous = p16;
    // The delta keeps its low 16 bits as a signed value, then the floor of 16.
    const __m128i next = _mm_max_epi16(_mm_and_si128(_mm_srli_epi32(products, 8), low16), minDelta);
    d = _mm_shuffle_epi32(next, _MM_SHUFFLE(3, 2, 3, 2));
  }
  left.S1 = std::int16_t(_mm_extract_epi16(s, 0));
  left.S2 = std::int16_t(_mm_extract_epi16(s, 1));
  right.S1 = std::int16_t(_mm_extract_epi16(s, 2));
  right.S2 = std::int16_t(_mm_extract_epi16(s, 3));
  left.Delta = _mm_extract_epi16(d, 0);
  right.Delta = _mm_extract_epi16(d, 2);
}
#endif

}  // namespace

void DecodeMSMono(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                  std::int32_t& count, TMSState& state) {
  Require(count >= 0);
  const std::size_t bytes = std::size_t(count) / 2;
  const std::size_t outBytes = (2 + 2 * bytes) * 2;
  Require(bytes <= dataPart.size() && samples.size() >= outBytes);
  TMSRun ch(state, 0);
  std::uint8_t* out = samples.data();
  PutPair(out, std::int16_t(ch.S2), std::int16_t(ch.S1));
  out += 4;
  if (bytes > 0) {
    const std::uint8_t b = dataPart[0];
    const std::int16_t hi = ch.First(b >> 4);
    PutPair(out, hi, ch.Next(MSByteCodes[b].LowCode, MSByteCodes[b].LowAdapt));
    out += 4;
  }
  for (std::size_t i = 1; i < bytes; ++i) {
    const TMSByteCodes& t = MSByteCodes[dataPart[i]];
    const std::int16_t hi = ch.Next(t.HighCode, t.HighAdapt);
    PutPair(out, hi, ch.Next(t.LowCode, t.LowAdapt));
    out += 4;
  }
  ch.StoreTo(state.Channels[0]);
  count = std::int32_t(outBytes);
}

void DecodeMSStereo(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                    std::int32_t& count, TMSState& state) {
  Require(count >= 0);
  const std::size_t bytes = std::size_t(count);
  const std::size_t outBytes = (bytes + 2) * 4;
  Require(bytes <= dataPart.size() && samples.size() >= outBytes);
  TMSRun left(state, 0), right(state, 1);
  std::uint8_t* out = samples.data();
  PutPair(out, std::int16_t(left.S2), std::int16_t(right.S2));
  PutPair(out + 4, std::int16_t(left.S1), std::int16_t(right.S1));
  out += 8;
  if (bytes > 0) {
    const std::uint8_t b = dataPart[0];
    const std::int16_t l = left.First(b >> 4);
    PutPair(out, l, right.First(b & 15));
    out += 4;
  }
#if defined(__SSE2__)
  if (bytes > 1 && !(left.C1 == -32768 && left.C2 == -32768) &&
      !(right.C1 == -32768 && right.C2 == -32768)) {
    DecodeMSStereoLanes(dataPart.data() + 1, bytes - 1, out, left, right);
    left.StoreTo(state.Channels[0]);
    right.StoreTo(state.Channels[1]);
    count = std::int32_t(outBytes);
    return;
  }
#endif
  for (std::size_t i = 1; i < bytes; ++i) {
    const TMSByteCodes& t = MSByteCodes[dataPart[i]];
    const std::int16_t l = left.Next(t.HighCode, t.HighAdapt);
    PutPair(out, l, right.Next(t.LowCode, t.LowAdapt));
    out += 4;
  }
  left.StoreTo(state.Channels[0]);
  right.StoreTo(state.Channels[1]);
  count = std::int32_t(outBytes);
}

void EncodeDVIMono(std::span<const std::uint8_t> pcm, std::span<std::uint8_t> block,
                   TDVIState& state) {
  const std::size_t b = block.size();
  Require(b > 4 && pcm.size() >= (b - 4) * 4);
  std::fill(block.begin(), block.end(), std::uint8_t(0));
  std::int32_t p = state[0].Predictor;
  std::uint32_t index = ClampStepIndex(state[0].StepIndex);
  le::PutI16(&block[0], std::int16_t(p));
  block[2] = std::uint8_t(index);
  const std::uint8_t* in = pcm.data();
  for (std::size_t i = 4; i < b; ++i, in += 4) {
    const std::uint32_t lo = EncodeDVIFast(p, index, le::I16(in));
    const std::uint32_t hi = EncodeDVIFast(p, index, le::I16(in + 2));
    block[i] = std::uint8_t(lo | hi << 4);
  }
  // The next block starts from its own first sample; only the step index carries over.
  state[0].StepIndex = std::uint8_t(index);
}

void EncodeDVIStereo(std::span<const std::uint8_t> pcm, std::span<std::uint8_t> block,
                     TDVIState& state) {
  const std::size_t b = block.size();
  // Codes go in whole 8-byte groups (4 bytes per channel); a partial group has no layout.
  Require(b > 8 && (b - 8) % 8 == 0 && pcm.size() >= (b - 8) * 4);
  std::fill(block.begin(), block.end(), std::uint8_t(0));
  std::int32_t p0 = state[0].Predictor, p1 = state[1].Predictor;
  std::uint32_t i0 = ClampStepIndex(state[0].StepIndex), i1 = ClampStepIndex(state[1].StepIndex);
  le::PutI16(&block[0], std::int16_t(p0));
  block[2] = std::uint8_t(i0);
  le::PutI16(&block[4], std::int16_t(p1));
  block[6] = std::uint8_t(i1);
  // Both channels advance together, as in the decoder.
  const std::uint8_t* in = pcm.data();
  for (std::size_t g = 8; g < b; g += 8) {
    for (std::size_t j = 0; j < 4; ++j, in += 8) {
      const std::uint32_t l0 = EncodeDVIFast(p0, i0, le::I16(in));
      const std::uint32_t r0 = EncodeDVIFast(p1, i1, le::I16(in + 2));
      const std::uint32_t l1 = EncodeDVIFast(p0, i0, le::I16(in + 4));
      const std::uint32_t r1 = EncodeDVIFast(p1, i1, le::I16(in + 6));
      block[g + j] = std::uint8_t(l0 | l1 << 4);
      block[g + 4 + j] = std::uint8_t(r0 | r1 << 4);
    }
  }
  state[0] = {std::int16_t(p0), std::uint8_t(i0)};
  state[1] = {std::int16_t(p1), std::uint8_t(i1)};
}

namespace {

// Calls decode(block, out) for every block of the run, block pointing at its blockAlign bytes
// and out at its place in samples. A short last block is decoded from a copy whose missing
// bytes are zeros, as a block read leaves them.
template <class TDecode>
std::size_t ForEachBlock(std::span<const std::uint8_t> blocks, std::uint16_t blockAlign,
                         std::size_t bytesOut, std::span<std::uint8_t> samples, TDecode decode) {
  Require(blockAlign > 0);
  const std::size_t whole = blocks.size() / blockAlign;
  const std::size_t count = (blocks.size() + blockAlign - 1) / blockAlign;
  Require(samples.size() >= count * bytesOut);
  for (std::size_t k = 0; k < whole; ++k)
    decode(blocks.data() + k * blockAlign, samples.data() + k * bytesOut);
  if (count > whole) {
    std::vector<std::uint8_t> last(blockAlign, 0);
    std::copy(blocks.begin() + std::ptrdiff_t(whole * blockAlign), blocks.end(), last.begin());
    decode(last.data(), samples.data() + whole * bytesOut);
  }
  return count * bytesOut;
}

// One whole block in memory, decoded by the block decoders.
void DecodeDVIBlockAt(const std::uint8_t* block, std::uint16_t blockAlign, std::uint16_t channels,
                      std::uint8_t* out) {
  TDVIState state{};
  ParseDVIHeader(block, channels, state);
  const std::size_t header = 4u * channels;
  std::int32_t n = std::int32_t(blockAlign - header);
  const std::span<const std::uint8_t> part(block + header, std::size_t(n));
  const std::span<std::uint8_t> samples(out, DVIBlockBytesOut(blockAlign, channels));
  if (channels == 2) DecodeDVIStereo(part, samples, n, state);
  else DecodeDVIMono(part, samples, n, state);
}

void DecodeMSBlockAt(const std::uint8_t* block, std::uint16_t blockAlign, std::uint16_t channels,
                     std::uint16_t samplesPerBlock, const TMSState& format, std::uint8_t* out) {
  TMSState state = format;
  ParseMSHeader(block, channels, state);
  const std::size_t header = 7u * channels;
  const std::span<const std::uint8_t> part(block + header, blockAlign - header);
  const std::span<std::uint8_t> samples(out, MSBlockBytesOut(samplesPerBlock, channels));
  std::int32_t n = samplesPerBlock - 2;
  if (channels == 2) DecodeMSStereo(part, samples, n, state);
  else DecodeMSMono(part, samples, n, state);
}

// IMA blocks side by side, a few at a time with their channels' state in registers: one
// channel waits on its own previous step index, so several independent ones keep the
// processor busy. The same transitions as DecodeDVIFast, laid out flat: a row of 16 codes per
// step index, the next index given as the start of its row, so that the step from one code to
// the next is an add and a load.
struct TDVIRowStep {
  std::int32_t Delta;
  std::uint32_t NextRow;
};
constexpr std::array<TDVIRowStep, 16 * (DVIMaxStepIndex + 1)> MakeDVIRows() {
  std::array<TDVIRowStep, 16 * (DVIMaxStepIndex + 1)> t{};
  for (std::size_t i = 0; i <= DVIMaxStepIndex; ++i)
    for (std::size_t code = 0; code < 16; ++code)
      t[16 * i + code] = {DVITransitions[i][code].Delta, 16 * DVITransitions[i][code].NextIndex};
  return t;
}
constexpr std::array<TDVIRowStep, 16 * (DVIMaxStepIndex + 1)> DVIRows = MakeDVIRows();

struct TDVIChain {
  std::int32_t P;
  std::uint32_t Row;
  explicit TDVIChain(const TDVIChannel& ch) : P(ch.Predictor), Row(16u * ClampStepIndex(ch.StepIndex)) {}
  TDVIChain(std::int32_t p, std::uint32_t row) : P(p), Row(row) {}
  std::uint16_t Step(std::uint32_t code) {
    const TDVIRowStep& t = DVIRows[Row + code];
    P = std::clamp(P + t.Delta, -32767, 32767);
    Row = t.NextRow;
    return std::uint16_t(P);
  }
};

// Blocks a group decodes together: two of stereo (four channels), four of mono.
constexpr std::size_t DVIStereoGroup = 2;
constexpr std::size_t DVIMonoGroup = 4;

// Whole stereo blocks [0, DVIStereoGroup) from `blocks`, each into its BlockBytesOut place.
void DecodeDVIStereoGroup(const std::uint8_t* blocks, std::uint16_t blockAlign, std::uint8_t* samples,
                          std::size_t bytesOut) {
  constexpr std::size_t n = DVIStereoGroup;
  std::array<TDVIChain, 2 * n> ch = [&] {
    std::array<TDVIState, n> s{};
    for (std::size_t b = 0; b < n; ++b) ParseDVIHeader(blocks + b * blockAlign, 2, s[b]);
    static_assert(n == 2);
    return std::array<TDVIChain, 2 * n>{TDVIChain(s[0][0]), TDVIChain(s[0][1]), TDVIChain(s[1][0]),
                                        TDVIChain(s[1][1])};
  }();
  const std::size_t codeBytes = blockAlign - 8u;
  for (std::size_t b = 0; b < n; ++b)
    PutPair(samples + b * bytesOut, std::int16_t(ch[2 * b].P), std::int16_t(ch[2 * b + 1].P));
  // Each 8-byte group holds 8 codes of channel 0 and then 8 of channel 1.
  for (std::size_t g = 0; g < codeBytes; g += 8) {
    for (std::size_t j = 0; j < 4; ++j) {
#pragma GCC unroll 4
      for (std::size_t b = 0; b < n; ++b) {
        const std::uint8_t* w = blocks + b * blockAlign + 8 + g;
        const std::uint32_t l = w[j], r = w[j + 4];
        TDVIChain& left = ch[2 * b];
        TDVIChain& right = ch[2 * b + 1];
        const std::uint64_t s0 = left.Step(l & 15), s1 = right.Step(r & 15);
        const std::uint64_t s2 = left.Step(l >> 4), s3 = right.Step(r >> 4);
        le::PutU64(samples + b * bytesOut + 4 + 4 * (2 * j + g), s0 | s1 << 16 | s2 << 32 | s3 << 48);
      }
    }
  }
}

// Whole mono blocks [0, DVIMonoGroup) from `blocks`, each into its BlockBytesOut place.
void DecodeDVIMonoGroup(const std::uint8_t* blocks, std::uint16_t blockAlign, std::uint8_t* samples,
                        std::size_t bytesOut) {
  constexpr std::size_t n = DVIMonoGroup;
  std::array<TDVIChain, n> ch = [&] {
    std::array<TDVIState, n> s{};
    for (std::size_t b = 0; b < n; ++b) ParseDVIHeader(blocks + b * blockAlign, 1, s[b]);
    static_assert(n == 4);
    return std::array<TDVIChain, n>{TDVIChain(s[0][0]), TDVIChain(s[1][0]), TDVIChain(s[2][0]),
                                    TDVIChain(s[3][0])};
  }();
  const std::size_t codeBytes = blockAlign - 4u;
  for (std::size_t b = 0; b < n; ++b) le::PutI16(samples + b * bytesOut, std::int16_t(ch[b].P));
  for (std::size_t i = 0; i < codeBytes; ++i) {
#pragma GCC unroll 4
    for (std::size_t b = 0; b < n; ++b) {
      const std::uint32_t code = blocks[b * blockAlign + 4 + i];
      const std::uint32_t first = ch[b].Step(code & 15);
      le::PutU32(samples + b * bytesOut + 2 + 4 * i, first | std::uint32_t(ch[b].Step(code >> 4)) << 16);
    }
  }
}

#if MARVOK_HAS_AVX2
// IMA blocks in the eight 32-bit lanes of an AVX2 vector, one channel in each: the step index
// and the predictor of every lane advance by adds and clamps, and the predictor change comes
// from the same flat table in one gather, which no lane's next step waits on. Chosen at run
// time where the processor has AVX2.
namespace avx2 {

struct TDVILanes {
  __m256i P;     // the predictor
  __m256i Row;   // 16 x the step index: the start of its row in DVIRows

  // One code in every lane (codes: 0 to 15 in each 32-bit lane); returns the predictors.
  MARVOK_AVX2 __m256i Step(__m256i codes) {
    const __m256i rowChange = _mm256_setr_epi32(-16, -16, -16, -16, 32, 64, 96, 128);   // by code & 7
    const __m256i delta =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(DVIRows.data()), _mm256_add_epi32(Row, codes), 8);
    P = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(P, delta), _mm256_set1_epi32(-32767)),
                         _mm256_set1_epi32(32767));
    Row = _mm256_add_epi32(Row, _mm256_permutevar8x32_epi32(rowChange, codes));
    Row = _mm256_min_epi32(_mm256_max_epi32(Row, _mm256_setzero_si256()), _mm256_set1_epi32(16 * DVIMaxStepIndex));
    return P;
  }
  // Steps through the eight codes of each lane's 32-bit word, lowest nibble first.
  MARVOK_AVX2 void Steps(__m256i words, __m256i (&p)[8]) {
    const __m256i nibble = _mm256_set1_epi32(15);
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s)
      p[s] = Step(_mm256_and_si256(_mm256_srli_epi32(words, 4 * s), nibble));
  }
};

// Stereo: four blocks, lanes left and right of each in turn.
constexpr std::size_t StereoBlocks = 4;

MARVOK_AVX2 void DecodeStereo(const std::uint8_t* blocks, std::uint16_t blockAlign, std::uint8_t* samples,
                              std::size_t bytesOut) {
  alignas(32) std::array<std::int32_t, 8> p, row;
  for (std::size_t b = 0; b < StereoBlocks; ++b) {
    TDVIState st{};
    ParseDVIHeader(blocks + b * blockAlign, 2, st);
    for (std::size_t c = 0; c < 2; ++c) {
      p[2 * b + c] = st[c].Predictor;
      row[2 * b + c] = 16 * st[c].StepIndex;
    }
    PutPair(samples + b * bytesOut, std::int16_t(p[2 * b]), std::int16_t(p[2 * b + 1]));
  }
  TDVILanes lanes{_mm256_load_si256(reinterpret_cast<const __m256i*>(p.data())),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(row.data()))};
  const std::size_t codeBytes = blockAlign - 8u;
  __m256i steps[8];
  // Each 8-byte group holds 8 codes of channel 0 and then 8 of channel 1: one 32-bit word a lane.
  for (std::size_t g = 0; g < codeBytes; g += 8) {
    auto at = [&](std::size_t b) { return std::int64_t(le::U64(blocks + b * blockAlign + 8 + g)); };
    lanes.Steps(_mm256_set_epi64x(at(3), at(2), at(1), at(0)), steps);
    // Eight steps of four blocks' frames into eight frames of each block.
    __m256i pairs[4];   // blocks 0, 1 | 2, 3: frames s, s + 1 of each
    for (std::size_t k = 0; k < 4; ++k)
      pairs[k] = _mm256_shuffle_epi32(_mm256_packs_epi32(steps[2 * k], steps[2 * k + 1]), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i even03 = _mm256_unpacklo_epi64(pairs[0], pairs[1]);   // block 0 | 2, frames 0-3
    const __m256i odd03 = _mm256_unpackhi_epi64(pairs[0], pairs[1]);    // block 1 | 3
    const __m256i even47 = _mm256_unpacklo_epi64(pairs[2], pairs[3]);
    const __m256i odd47 = _mm256_unpackhi_epi64(pairs[2], pairs[3]);
    const __m256i frames[4] = {
        _mm256_permute2x128_si256(even03, even47, 0x20), _mm256_permute2x128_si256(odd03, odd47, 0x20),
        _mm256_permute2x128_si256(even03, even47, 0x31), _mm256_permute2x128_si256(odd03, odd47, 0x31)};
    for (std::size_t b = 0; b < StereoBlocks; ++b)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + b * bytesOut + 4 + 4 * g), frames[b]);
  }
}

// Mono: eight blocks, one a lane.
constexpr std::size_t MonoBlocks = 8;

MARVOK_AVX2 void DecodeMono(const std::uint8_t* blocks, std::uint16_t blockAlign, std::uint8_t* samples,
                            std::size_t bytesOut) {
  alignas(32) std::array<std::int32_t, 8> p, row;
  for (std::size_t b = 0; b < MonoBlocks; ++b) {
    TDVIState st{};
    ParseDVIHeader(blocks + b * blockAlign, 1, st);
    p[b] = st[0].Predictor;
    row[b] = 16 * st[0].StepIndex;
    le::PutI16(samples + b * bytesOut, std::int16_t(p[b]));
  }
  TDVILanes lanes{_mm256_load_si256(reinterpret_cast<const __m256i*>(p.data())),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(row.data()))};
  const std::size_t codeBytes = blockAlign - 4u;
  const std::size_t laned = codeBytes & ~std::size_t(3);
  __m256i steps[8];
  for (std::size_t i = 0; i < laned; i += 4) {
    auto at = [&](std::size_t b) { return std::int32_t(le::U32(blocks + b * blockAlign + 4 + i)); };
    lanes.Steps(_mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)), steps);
    // Eight steps of eight blocks into eight samples of each block: blocks k | k + 4 per vector.
    __m256i a[4];
    for (std::size_t k = 0; k < 4; ++k) a[k] = _mm256_packs_epi32(steps[2 * k], steps[2 * k + 1]);
    const __m256i b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpackhi_epi16(a[0], a[1]);
    const __m256i b2 = _mm256_unpacklo_epi16(a[2], a[3]), b3 = _mm256_unpackhi_epi16(a[2], a[3]);
    const __m256i c0 = _mm256_unpacklo_epi16(b0, b1), c1 = _mm256_unpackhi_epi16(b0, b1);
    const __m256i c2 = _mm256_unpacklo_epi16(b2, b3), c3 = _mm256_unpackhi_epi16(b2, b3);
    const __m256i d[4] = {_mm256_unpacklo_epi64(c0, c2), _mm256_unpackhi_epi64(c0, c2),
                          _mm256_unpacklo_epi64(c1, c3), _mm256_unpackhi_epi64(c1, c3)};
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t* out = samples + 2 + 4 * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * bytesOut), _mm256_castsi256_si128(d[k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (k + 4) * bytesOut), _mm256_extracti128_si256(d[k], 1));
    }
  }
  if (laned == codeBytes) return;
  // The last one to three bytes of each block one lane at a time.
  _mm256_store_si256(reinterpret_cast<__m256i*>(p.data()), lanes.P);
  _mm256_store_si256(reinterpret_cast<__m256i*>(row.data()), lanes.Row);
  for (std::size_t b = 0; b < MonoBlocks; ++b) {
    TDVIChain ch(p[b], std::uint32_t(row[b]));
    for (std::size_t i = laned; i < codeBytes; ++i) {
      const std::uint32_t code = blocks[b * blockAlign + 4 + i];
      const std::uint32_t first = ch.Step(code & 15);
      le::PutU32(samples + b * bytesOut + 2 + 4 * i, first | std::uint32_t(ch.Step(code >> 4)) << 16);
    }
  }
}

}  // namespace avx2
#endif

#if defined(__SSE2__)
// Microsoft ADPCM blocks side by side, one channel of one block in each 32-bit lane of a
// vector: the blocks are independent, so the lanes advance together where one block's
// channels would wait on their own previous samples.

// Per data byte, as 16-bit words: high code, its adaptation, low code, its adaptation.
// Against a delta held as (delta, 0) a lane's multiply-add gives delta x code, against
// (0, delta) delta x adaptation.
constexpr std::array<std::uint64_t, 256> MakeMSLaneCodes() {
  std::array<std::uint64_t, 256> t{};
  for (std::size_t b = 0; b < 256; ++b) {
    const TMSByteCodes& c = MSByteCodes[b];
    auto word = [](std::int32_t v) { return std::uint64_t(std::uint16_t(v)); };
    t[b] = word(c.HighCode) | word(c.HighAdapt) << 16 | word(c.LowCode) << 32 | word(c.LowAdapt) << 48;
  }
  return t;
}
constexpr std::array<std::uint64_t, 256> MSLaneCodes = MakeMSLaneCodes();

// Four channels' state, one in each 32-bit lane.
struct TMSLanes {
  __m128i S;          // the more recent sample in the low word, the older in the high word
  __m128i C;          // their coefficients in the same places
  __m128i D;          // the delta, 16 to 32767
  __m128i Previous;   // the more recent samples as the low four words

  // From the runs of four channels, in lane order.
  void Load(const TMSRun* runs) {
    alignas(16) std::array<std::int16_t, 8> s{}, c{}, previous{};
    alignas(16) std::array<std::int32_t, 4> d{};
    for (std::size_t k = 0; k < 4; ++k) {
      const TMSRun& r = runs[k];
      s[2 * k] = std::int16_t(r.S1), s[2 * k + 1] = std::int16_t(r.S2);
      c[2 * k] = std::int16_t(r.C1), c[2 * k + 1] = std::int16_t(r.C2);
      previous[k] = std::int16_t(r.S1);
      d[k] = r.Delta;
    }
    S = _mm_load_si128(reinterpret_cast<const __m128i*>(s.data()));
    C = _mm_load_si128(reinterpret_cast<const __m128i*>(c.data()));
    Previous = _mm_load_si128(reinterpret_cast<const __m128i*>(previous.data()));
    D = _mm_load_si128(reinterpret_cast<const __m128i*>(d.data()));
  }

  // One code in every lane (codes: the lane's code and adaptation as two words); returns
  // the four new samples as the low four words. The same steps as TMSRun::Next: the 32-bit
  // sum is exact unless both coefficients are -32768 (the callers keep such blocks out), the
  // pack to 16 bits saturates, which is the clamp.
  __m128i Step(__m128i codes) {
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i minDelta = _mm_set1_epi32(MSMinDelta);
    const __m128i change = _mm_madd_epi16(D, codes);
    const __m128i grown = _mm_madd_epi16(_mm_slli_epi32(D, 16), codes);
    __m128i sum = _mm_madd_epi16(S, C);
    // Division by 256 rounding toward zero: negative sums are raised by 255 first.
    sum = _mm_add_epi32(sum, _mm_srli_epi32(_mm_srai_epi32(sum, 31), 24));
    const __m128i p = _mm_add_epi32(_mm_srai_epi32(sum, 8), change);
    const __m128i p16 = _mm_packs_epi32(p, p);
    S = _mm_unpacklo_epi16(p16, Previous);
    Previous = p16;
    // The delta keeps its low 16 bits as a signed value, then the floor of 16.
    D = _mm_max_epi16(_mm_and_si128(_mm_srli_epi32(grown, 8), low16), minDelta);
    return p16;
  }
};

inline __m128i LaneCodePair(std::uint8_t first, std::uint8_t second) {
  return _mm_set_epi64x(std::int64_t(MSLaneCodes[second]), std::int64_t(MSLaneCodes[first]));
}

// The low 32 bits of a vector to memory: two samples in the vector's own order, which is
// little-endian as the output is.
inline void Put32(std::uint8_t* out, __m128i v) { _mm_storeu_si32(out, v); }

// Whether a block's channels may go into lanes: not with the pair of -32768s.
bool LanesFit(const TMSRun& r) { return !(r.C1 == -32768 && r.C2 == -32768); }

// Vectors of lanes interleaved per code: each waits on its own previous step, so several
// keep the processor's vector units busy.
constexpr std::size_t MSLaneVectors = 4;

// Stereo: two blocks a vector (left and right of each). `codes` data bytes after the first.
struct TMSStereoGroup {
  static constexpr std::size_t Blocks = 2 * MSLaneVectors;

  static void Decode(const std::array<const std::uint8_t*, Blocks>& data,
                     const std::array<std::uint8_t*, Blocks>& out, const std::array<TMSRun, 2 * Blocks>& runs,
                     std::size_t codes) {
    std::array<TMSLanes, MSLaneVectors> lanes;
    for (std::size_t v = 0; v < MSLaneVectors; ++v) lanes[v].Load(&runs[4 * v]);
    for (std::size_t i = 1; i <= codes; ++i) {
#pragma GCC unroll 8
      for (std::size_t v = 0; v < MSLaneVectors; ++v) {
        const std::size_t a = 2 * v, b = a + 1;
        const __m128i p = lanes[v].Step(LaneCodePair(data[a][i], data[b][i]));
        Put32(out[a] + 4 * i, p);
        Put32(out[b] + 4 * i, _mm_srli_epi64(p, 32));
      }
    }
  }
};

// Mono: four blocks a vector, each data byte two steps (high code, then low).
struct TMSMonoGroup {
  static constexpr std::size_t Blocks = 4 * MSLaneVectors;

  static void Decode(const std::array<const std::uint8_t*, Blocks>& data,
                     const std::array<std::uint8_t*, Blocks>& out, const std::array<TMSRun, Blocks>& runs,
                     std::size_t codes) {
    std::array<TMSLanes, MSLaneVectors> lanes;
    for (std::size_t v = 0; v < MSLaneVectors; ++v) lanes[v].Load(&runs[4 * v]);
    for (std::size_t i = 1; i <= codes; ++i) {
#pragma GCC unroll 8
      for (std::size_t v = 0; v < MSLaneVectors; ++v) {
        const std::size_t k = 4 * v;
        const __m128 x01 = _mm_castsi128_ps(LaneCodePair(data[k][i], data[k + 1][i]));
        const __m128 x23 = _mm_castsi128_ps(LaneCodePair(data[k + 2][i], data[k + 3][i]));
        const __m128i high = _mm_castps_si128(_mm_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i low = _mm_castps_si128(_mm_shuffle_ps(x01, x23, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i first = lanes[v].Step(high);
        const __m128i pairs = _mm_unpacklo_epi16(first, lanes[v].Step(low));
        Put32(out[k] + 4 * i, pairs);
        Put32(out[k + 1] + 4 * i, _mm_shuffle_epi32(pairs, 1));
        Put32(out[k + 2] + 4 * i, _mm_shuffle_epi32(pairs, 2));
        Put32(out[k + 3] + 4 * i, _mm_shuffle_epi32(pairs, 3));
      }
    }
  }
};

// `count` whole blocks from `blocks` (at most Blocks), side by side: headers and the first data
// byte one block at a time (the header's delta may be anything), the rest in lanes. Lanes
// without a block of their own decode the last one again into `spare` (bytesOut bytes).
// False when a block cannot go into lanes; nothing is then written.
template <class TGroup, std::size_t Channels>
bool DecodeMSGroup(const std::uint8_t* blocks, std::size_t count, std::uint16_t blockAlign,
                   std::uint16_t samplesPerBlock, const TMSState& format, std::uint8_t* samples,
                   std::size_t bytesOut, std::uint8_t* spare) {
  constexpr std::size_t n = TGroup::Blocks;
  constexpr std::size_t header = 7 * Channels;
  std::array<TMSRun, Channels * n> runs;
  for (std::size_t k = 0; k < count; ++k) {
    TMSState state = format;
    ParseMSHeader(blocks + k * blockAlign, Channels, state);
    for (std::size_t c = 0; c < Channels; ++c) runs[Channels * k + c] = TMSRun(state, c);
  }
  if (!std::all_of(runs.begin(), runs.begin() + std::ptrdiff_t(Channels * count), LanesFit)) return false;
  std::array<const std::uint8_t*, n> data;
  std::array<std::uint8_t*, n> out;
  const std::size_t codeBytes = Channels == 2 ? samplesPerBlock - 2u : (samplesPerBlock - 2u) / 2;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t from = std::min(k, count - 1);
    if (k >= count)
      for (std::size_t c = 0; c < Channels; ++c) runs[Channels * k + c] = runs[Channels * from + c];
    const std::uint8_t* d = blocks + from * blockAlign + header;
    std::uint8_t* o = k < count ? samples + k * bytesOut : spare;
    if constexpr (Channels == 2) {
      TMSRun& left = runs[2 * k];
      TMSRun& right = runs[2 * k + 1];
      PutPair(o, std::int16_t(left.S2), std::int16_t(right.S2));
      PutPair(o + 4, std::int16_t(left.S1), std::int16_t(right.S1));
      o += 8;
      if (codeBytes > 0) {
        const std::int16_t l = left.First(d[0] >> 4);
        PutPair(o, l, right.First(d[0] & 15));
      }
    } else {
      TMSRun& ch = runs[k];
      PutPair(o, std::int16_t(ch.S2), std::int16_t(ch.S1));
      o += 4;
      if (codeBytes > 0) {
        const std::int16_t hi = ch.First(d[0] >> 4);
        PutPair(o, hi, ch.Next(MSByteCodes[d[0]].LowCode, MSByteCodes[d[0]].LowAdapt));
      }
    }
    data[k] = d;
    out[k] = o;
  }
  if (codeBytes > 1) TGroup::Decode(data, out, runs, codeBytes - 1);
  return true;
}
#endif

}  // namespace

std::size_t DVIBlockBytesOut(std::uint16_t blockAlign, std::uint16_t channels) {
  const std::size_t n = blockAlign - 4u * channels;
  return channels == 2 ? (n + 1) * 4 : (2 * n + 1) * 2;
}

std::size_t DecodeDVIBlockRun(std::span<const std::uint8_t> blocks, std::uint16_t blockAlign,
                              std::uint16_t channels, std::span<std::uint8_t> samples) {
  Require((channels == 1 || channels == 2) && blockAlign > 4u * channels);
  Require(channels == 1 || (blockAlign - 8) % 8 == 0);
  const std::size_t per = DVIBlockBytesOut(blockAlign, channels);
  const std::size_t whole = blocks.size() / blockAlign;
  Require(samples.size() >= whole * per);
  std::size_t done = 0;
#if MARVOK_HAS_AVX2
  if (Avx2Usable()) {
    const std::size_t lanes = channels == 2 ? avx2::StereoBlocks : avx2::MonoBlocks;
    for (; done + lanes <= whole; done += lanes) {
      const std::uint8_t* in = blocks.data() + done * blockAlign;
      std::uint8_t* out = samples.data() + done * per;
      if (channels == 2) avx2::DecodeStereo(in, blockAlign, out, per);
      else avx2::DecodeMono(in, blockAlign, out, per);
    }
  }
#endif
  const std::size_t group = channels == 2 ? DVIStereoGroup : DVIMonoGroup;
  for (; done + group <= whole; done += group) {
    const std::uint8_t* in = blocks.data() + done * blockAlign;
    std::uint8_t* out = samples.data() + done * per;
    if (channels == 2) DecodeDVIStereoGroup(in, blockAlign, out, per);
    else DecodeDVIMonoGroup(in, blockAlign, out, per);
  }
  return done * per + ForEachBlock(blocks.subspan(done * blockAlign), blockAlign, per, samples.subspan(done * per),
                                   [&](const std::uint8_t* block, std::uint8_t* out) {
                                     DecodeDVIBlockAt(block, blockAlign, channels, out);
                                   });
}

std::size_t MSBlockBytesOut(std::uint16_t samplesPerBlock, std::uint16_t channels) {
  return channels == 2 ? std::size_t(samplesPerBlock) * 4
                       : (2 + 2 * ((std::size_t(samplesPerBlock) - 2) / 2)) * 2;
}

std::size_t DecodeMSBlockRun(std::span<const std::uint8_t> blocks, std::uint16_t blockAlign,
                             std::uint16_t channels, std::uint16_t samplesPerBlock,
                             const TMSState& format, std::span<std::uint8_t> samples) {
  Require((channels == 1 || channels == 2) && samplesPerBlock >= 2);
  const std::size_t header = 7u * channels;
  const std::size_t codeBytes = channels == 2 ? samplesPerBlock - 2u : (samplesPerBlock - 2u) / 2;
  Require(blockAlign >= header && codeBytes <= blockAlign - header);
  const std::size_t per = MSBlockBytesOut(samplesPerBlock, channels);
  std::size_t done = 0;   // whole blocks decoded
#if defined(__SSE2__)
  const std::size_t whole = blocks.size() / blockAlign;
  Require(samples.size() >= whole * per);
  const std::size_t group = channels == 2 ? TMSStereoGroup::Blocks : TMSMonoGroup::Blocks;
  std::vector<std::uint8_t> spare(whole % group != 0 ? per : 0);
  for (; done < whole; done += group) {
    const std::size_t n = std::min(group, whole - done);
    const std::uint8_t* in = blocks.data() + done * blockAlign;
    std::uint8_t* out = samples.data() + done * per;
    const bool laned =
        channels == 2
            ? DecodeMSGroup<TMSStereoGroup, 2>(in, n, blockAlign, samplesPerBlock, format, out, per, spare.data())
            : DecodeMSGroup<TMSMonoGroup, 1>(in, n, blockAlign, samplesPerBlock, format, out, per, spare.data());
    if (laned) continue;
    for (std::size_t k = 0; k < n; ++k)
      DecodeMSBlockAt(in + k * blockAlign, blockAlign, channels, samplesPerBlock, format, out + k * per);
  }
  done = whole;
#endif
  return done * per + ForEachBlock(blocks.subspan(done * blockAlign), blockAlign, per,
                                   samples.subspan(done * per),
                                   [&](const std::uint8_t* block, std::uint8_t* out) {
                                     DecodeMSBlockAt(block, blockAlign, channels, samplesPerBlock, format, out);
                                   });
}

}  // namespace marvok
