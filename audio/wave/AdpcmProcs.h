#pragma once
// IMA (DVI) and Microsoft ADPCM: block reads, block decoders and the IMA block encoders.
//
// How TWaveIn calls them, once per refill (A = block align, c = channels, 2 means stereo):
//   IMA: ReadDVIBlock(stream, A, c, part, ima) with part of A - 4c bytes; then
//        n = A - 4c; DecodeDVIMono/Stereo(part, samples, n, ima). In: n data-part bytes.
//        Out: n = samples written (mono, 2(A-4)+1) or frames written (stereo, A-7).
//   MS:  ReadMSBlock(stream, A, c, part, ms) with part of A - 7 (mono) or A - 14 (stereo)
//        bytes; then n = S - 2 (S = samples per block); DecodeMSMono/Stereo(part, samples,
//        n, ms). Out: n = bytes written ((2 + 2((S-2) div 2)) * 2 mono, 4S stereo).
//   Both reads return false when nothing could be read; a short last block is zero-filled and
//   decodes as a whole block (the reader keeps the frames its bytes hold). A part buffer of at
//   least A bytes lets a read take the block in one stream read (the data part still lands at
//   its start; the decoders' count stays as above). Samples are written as signed 16-bit
//   little-endian, stereo interleaved channel 0 first.
//
// How TWaveOut calls them, once per block (B = BlockSize, 4c < B; stereo needs B mod 8 = 0):
//   set enc[k].Predictor to the block's first sample of channel k, then
//   EncodeDVIMono(pcm, block, enc) with pcm = the 2(B-4) samples after the first, or
//   EncodeDVIStereo(pcm, block, enc) with pcm = the B-8 frames after the first frame,
//   pcm as 16-bit little-endian bytes, block of B bytes. The step index carries over in enc.
//
// Every procedure raises EAuException when its buffers cannot hold what the block needs; the
// reader and the writer validate headers first, so this only guards against misuse.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "ground/Stream.h"

namespace marvok {

// The published IMA ADPCM step sizes (index 0 to 88) and index adjustments per 4-bit code.
inline constexpr std::array<std::uint32_t, 89> DVIStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
inline constexpr std::array<std::int8_t, 16> DVIIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                             -1, -1, -1, -1, 2, 4, 6, 8};
inline constexpr std::uint8_t DVIMaxStepIndex = 88;
static_assert(DVIStepTable[0] == 7 && DVIStepTable[DVIMaxStepIndex] == 32767);

// The published Microsoft ADPCM adaptation table, indexed by the unsigned 4-bit code.
inline constexpr std::array<std::int16_t, 16> MSAdaptationTable = {
    230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
inline constexpr std::uint16_t MSMaxCoefficients = 32;
inline constexpr std::int16_t MSMinDelta = 16;

// IMA channel state: shared by the reader (header values of the current block) and the
// writer (the encoder state).
struct TDVIChannel {
  std::int16_t Predictor = 0;
  std::uint8_t StepIndex = 0;
};
using TDVIState = std::array<TDVIChannel, 2>;

struct TMSCoefficient {
  std::int16_t Coef1 = 0;  // weight of the more recent sample
  std::int16_t Coef2 = 0;  // weight of the older sample
};

struct TMSChannel {
  std::uint8_t PredictorIndex = 0;
  std::int16_t Delta = 0;
  std::int16_t Sample1 = 0;  // the more recent sample
  std::int16_t Sample2 = 0;  // the older sample
};

// Microsoft ADPCM state: the coefficient pairs of the fmt chunk and the per-channel decoder state.
struct TMSState {
  std::uint16_t CoefficientCount = 0;
  std::array<TMSCoefficient, MSMaxCoefficients> Coefficients{};
  std::array<TMSChannel, 2> Channels{};
};

// The predictor change that an IMA code stands for at a step index: the reference shift-adds.
constexpr std::int32_t DVIDelta(std::uint8_t stepIndex, std::uint8_t code) {
  // Masks instead of branches: the code bits of real sound are close to random.
  const std::int32_t step = std::int32_t(DVIStepTable[stepIndex]);
  std::int32_t d = step >> 3;
  d += step & -std::int32_t((code >> 2) & 1);
  d += (step >> 1) & -std::int32_t((code >> 1) & 1);
  d += (step >> 2) & -std::int32_t(code & 1);
  const std::int32_t negative = -std::int32_t((code >> 3) & 1);
  return (d ^ negative) - negative;
}

constexpr std::uint8_t DVINextIndex(std::uint8_t stepIndex, std::uint8_t code) {
  const std::int32_t i = std::int32_t(stepIndex) + DVIIndexTable[code & 15];
  return std::uint8_t(i < 0 ? 0 : (i > DVIMaxStepIndex ? DVIMaxStepIndex : i));
}

// One IMA code, decoded into the channel's predictor (the value returned) and step index.
constexpr std::int16_t DecodeDVISample(TDVIChannel& ch, std::uint8_t code) {
  std::int32_t p = std::int32_t(ch.Predictor) + DVIDelta(ch.StepIndex, code);
  p = p < -32767 ? -32767 : (p > 32767 ? 32767 : p);
  ch.Predictor = std::int16_t(p);
  ch.StepIndex = DVINextIndex(ch.StepIndex, code);
  return ch.Predictor;
}

// One sample x encoded against the channel's predictor; the state follows the decoder's.
constexpr std::uint8_t EncodeDVISample(TDVIChannel& ch, std::int16_t x) {
  std::int32_t diff = std::int32_t(x) - ch.Predictor;
  std::uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  const std::int32_t step = std::int32_t(DVIStepTable[ch.StepIndex]);
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    code |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) code |= 1;
  DecodeDVISample(ch, code);
  return code;
}

// One Microsoft ADPCM code on plain integers (s1 the more recent sample, s2 the older one);
// returns the new sample. The block decoders keep their state in such locals.
inline std::int32_t DecodeMSCode(std::int32_t& s1, std::int32_t& s2, std::int32_t& delta,
                                 std::int32_t c1, std::int32_t c2, std::uint32_t code) {
  code &= 15;
  // 64-bit sum: two products of -32768 would overflow 32 bits.
  std::int32_t p = std::int32_t((std::int64_t(s1) * c1 + std::int64_t(s2) * c2) / 256);
  p += delta * (std::int32_t(code ^ 8) - 8);
  p = std::clamp(p, -32768, 32767);
  // The delta lives in 16 bits: a grown delta wraps before the floor of 16 applies.
  delta = std::int16_t(std::uint16_t(delta * MSAdaptationTable[code] / 256));
  if (delta < MSMinDelta) delta = MSMinDelta;
  s2 = s1;
  s1 = p;
  return p;
}

// One Microsoft ADPCM code decoded with the coefficient pair c into the channel state.
inline std::int16_t DecodeMSSample(TMSChannel& ch, const TMSCoefficient& c, std::uint8_t code) {
  std::int32_t s1 = ch.Sample1, s2 = ch.Sample2, delta = ch.Delta;
  DecodeMSCode(s1, s2, delta, c.Coef1, c.Coef2, code);
  ch = {ch.PredictorIndex, std::int16_t(delta), std::int16_t(s1), std::int16_t(s2)};
  return ch.Sample1;
}

// Reads one block of blockAlign bytes; header values go into state (a step index above 88 is
// clamped to 88), the data part into dataPart (at least blockAlign - 4c bytes).
bool ReadDVIBlock(TStream& stream, std::uint16_t blockAlign, std::uint16_t channels,
                  std::span<std::uint8_t> dataPart, TDVIState& state);

// Reads one block; a predictor index not below the coefficient count is clamped to the last
// pair. dataPart holds at least blockAlign - 7 (mono) or blockAlign - 14 (stereo) bytes.
bool ReadMSBlock(TStream& stream, std::uint16_t blockAlign, std::uint16_t channels,
                 std::span<std::uint8_t> dataPart, TMSState& state);

// count: in, data-part bytes; out, samples (mono) or frames (stereo) written to samples.
void DecodeDVIMono(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                   std::int32_t& count, TDVIState& state);
void DecodeDVIStereo(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                     std::int32_t& count, TDVIState& state);

// count: in, samples per block - 2; out, bytes written to samples.
void DecodeMSMono(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                  std::int32_t& count, TMSState& state);
void DecodeMSStereo(std::span<const std::uint8_t> dataPart, std::span<std::uint8_t> samples,
                    std::int32_t& count, TMSState& state);

// pcm: the 16-bit samples after the block's first; block: B bytes, written whole.
// Runs of whole blocks as they lie in the file (the last one may be cut short: its missing
// bytes decode as zeros), decoded straight from memory into their samples: the bytes that a
// read and a decode per block give, one block after another. Blocks carry their own state,
// so parts of a run may be decoded on different threads, each into its place (every block
// gives BlockBytesOut bytes). Within a run several blocks decode side by side, one channel in
// each vector lane (IMA in AVX2 lanes where the processor has them, else in registers). Return
// the bytes written.
std::size_t DVIBlockBytesOut(std::uint16_t blockAlign, std::uint16_t channels);
std::size_t DecodeDVIBlockRun(std::span<const std::uint8_t> blocks, std::uint16_t blockAlign,
                              std::uint16_t channels, std::span<std::uint8_t> samples);
std::size_t MSBlockBytesOut(std::uint16_t samplesPerBlock, std::uint16_t channels);
// `format` gives the coefficient pairs; its channel state is not used.
std::size_t DecodeMSBlockRun(std::span<const std::uint8_t> blocks, std::uint16_t blockAlign,
                             std::uint16_t channels, std::uint16_t samplesPerBlock,
                             const TMSState& format, std::span<std::uint8_t> samples);

void EncodeDVIMono(std::span<const std::uint8_t> pcm, std::span<std::uint8_t> block,
                   TDVIState& state);
void EncodeDVIStereo(std::span<const std::uint8_t> pcm, std::span<std::uint8_t> block,
                     TDVIState& state);

}  // namespace marvok
