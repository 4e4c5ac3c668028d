// The ADPCM block decoders: the fast decoders against the plain per-sample forms on the same
// block, and the reader's block path on a WAV header built from the first bytes, so the
// fuzzer spends its time in the blocks rather than in finding a valid header.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "audio/wave/AdpcmProcs.h"
#include "audio/wave/TWaveIn.h"
#include "ground/LittleEndian.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace marvok;

// The seven pairs every Microsoft ADPCM writer uses.
constexpr std::array<TMSCoefficient, 7> StandardCoefficients = {
    {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}}};

// Aborting makes the fuzzer record the input as a crash, and unlike assert it also works in builds
// with NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();   // a difference between the fast and the plain decoder is a finding
}

// Decodes one mono block at once and again nibble by nibble. The block's start value is itself a
// sample and each byte adds two, so 3 bytes give 7 samples, or 14 output bytes.
void CompareDviMono(std::span<const std::uint8_t> part, std::int16_t predictor, std::uint8_t index) {
  TDVIState state{};
  // The remainder keeps the step index within 0 to DVIMaxStepIndex for any fuzzed byte.
  state[0] = {predictor, std::uint8_t(index % (DVIMaxStepIndex + 1))};
  // Copied before decoding, so the plain decoder starts from the same state whatever the fast one
  // does to its own.
  TDVIChannel reference = state[0];
  std::vector<std::uint8_t> out((2 * part.size() + 1) * 2);
  // Goes in as a byte count and comes back as a sample count.
  std::int32_t count = std::int32_t(part.size());
  DecodeDVIMono(part, out, count, state);
  Check(count == std::int32_t(2 * part.size() + 1));
  Check(le::I16(&out[0]) == reference.Predictor);
  for (std::size_t i = 0; i < part.size(); ++i) {
    // The low nibble comes first: 0xA3 decodes 3, then 10. Each call advances the reference, so
    // the order of these two checks is part of the comparison.
    Check(le::I16(&out[2 + 4 * i]) == DecodeDVISample(reference, part[i] & 15));
    Check(le::I16(&out[4 + 4 * i]) == DecodeDVISample(reference, part[i] >> 4));
  }
}

// Reads seven bytes at h: predictor index, then delta, newer sample and older sample as 16-bit
// values. Unlike the DVI decoder, this one is given the count in nibbles, two per byte.
void CompareMsMono(std::span<const std::uint8_t> part, const std::uint8_t* h) {
  TMSState state{};
  state.CoefficientCount = 7;
  for (std::size_t k = 0; k < 7; ++k) state.Coefficients[k] = StandardCoefficients[k];
  auto& ch = state.Channels[0];
  // Only seven coefficient pairs are filled in, so the index must stay below 7.
  ch.PredictorIndex = std::uint8_t(h[0] % 7);
  ch.Delta = std::int16_t(le::I16(h + 1));
  ch.Sample1 = std::int16_t(le::I16(h + 3));
  ch.Sample2 = std::int16_t(le::I16(h + 5));
  TMSChannel reference = ch;
  const TMSCoefficient coefficient = state.Coefficients[reference.PredictorIndex];
  std::int32_t count = std::int32_t(2 * part.size());
  std::vector<std::uint8_t> out((2 + 2 * part.size()) * 2);
  DecodeMSMono(part, out, count, state);
  // The two header samples are output first, the older one leading, which puts the first decoded
  // nibble at byte 4.
  Check(le::I16(&out[0]) == reference.Sample2 && le::I16(&out[2]) == reference.Sample1);
  for (std::size_t i = 0; i < part.size(); ++i) {
    // The high nibble comes first here, the reverse of the DVI order.
    Check(le::I16(&out[4 + 4 * i]) == DecodeMSSample(reference, coefficient, part[i] >> 4));
    Check(le::I16(&out[6 + 4 * i]) == DecodeMSSample(reference, coefficient, part[i] & 15));
  }
}

// A canonical header for IMA (tag 0x11) or MS (tag 2) ADPCM with the given block size.
std::vector<std::uint8_t> AdpcmFile(bool ms, std::uint16_t channels, std::uint16_t blockAlign,
                                    std::span<const std::uint8_t> payload) {
  // 18 bytes of common fields, then 2 for the samples per block; MS adds 2 for the pair count and
  // 7 pairs of 4 bytes, making 50.
  std::vector<std::uint8_t> fmt(ms ? 50 : 20);
  le::PutU16(&fmt[0], ms ? 2 : 0x11);
  le::PutU16(&fmt[2], channels);
  le::PutU32(&fmt[4], 22050);
  le::PutU32(&fmt[8], 22050 * blockAlign / 512);
  le::PutU16(&fmt[12], blockAlign);
  le::PutU16(&fmt[14], 4);
  // Size of the extension after the common fields: 32 for MS, 2 for IMA.
  le::PutU16(&fmt[16], std::uint16_t(fmt.size() - 18));
  const std::uint32_t headerBytes = ms ? 7u * channels : 4u * channels;
  // The comparison keeps the unsigned subtraction from wrapping when a block has no room beyond
  // its headers. Mono IMA with 256-byte blocks gives 1 + 252 * 2 = 505 samples; stereo MS gives 2
  // + 242 * 2 / 2 = 244.
  const std::uint32_t perBlock = blockAlign > headerBytes
      ? (ms ? 2 : 1) + (blockAlign - headerBytes) * 2 / channels : 1;
  le::PutU16(&fmt[18], std::uint16_t(perBlock));
  if (ms) {
    le::PutU16(&fmt[20], 7);
    for (std::size_t k = 0; k < 7; ++k) {
      le::PutU16(&fmt[22 + 4 * k], std::uint16_t(StandardCoefficients[k].Coef1));
      le::PutU16(&fmt[24 + 4 * k], std::uint16_t(StandardCoefficients[k].Coef2));
    }
  }
  std::vector<std::uint8_t> file(12);
  auto chunk = [&file](const char* id, std::span<const std::uint8_t> body) {
    // Kept as an offset because growing the vector can move its storage.
    const std::size_t at = file.size();
    file.resize(at + 8);
    std::copy_n(id, 4, file.begin() + std::ptrdiff_t(at));
    le::PutU32(&file[at + 4], std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    // Chunks start on even offsets; the pad byte is left out of the chunk's own size but counts
    // towards the RIFF size.
    if (body.size() & 1) file.push_back(0);
  };
  std::copy_n("RIFF", 4, file.begin());
  std::copy_n("WAVE", 4, file.begin() + 8);
  chunk("fmt ", fmt);
  chunk("data", payload);
  // Filled in last, once both chunks and their padding are in place; it excludes the first 8
  // bytes.
  le::PutU32(&file[4], std::uint32_t(file.size() - 8));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 12 bytes steer the run: choice, DVI predictor and index, MS header from byte 4,
  // block size at bytes 10 and 11. Byte 10 serves both the MS header and the block size. All later
  // bytes are block data.
  if (size < 12) return 0;
  const std::uint8_t choice = data[0];
  const std::span<const std::uint8_t> rest(data + 12, size - 12);
  // The cap bounds the work and output buffer of each comparison; the reader below still gets the
  // whole rest.
  CompareDviMono(rest.first(std::min<std::size_t>(rest.size(), 4096)), std::int16_t(le::I16(data + 1)), data[3]);
  CompareMsMono(rest.first(std::min<std::size_t>(rest.size(), 4096)), data + 4);

  const bool ms = choice & 1;
  const std::uint16_t channels = (choice & 2) ? 2 : 1;
  // Ranges from 0 to 4095, so blocks smaller than their own headers also reach the reader.
  const std::uint16_t blockAlign = std::uint16_t(le::U16(data + 10) % 4096);
  const std::vector<std::uint8_t> file = AdpcmFile(ms, channels, blockAlign, rest);
  marvok::fuzz::TMemoryFile memory(file.data(), file.size());
  TWaveIn in;
  if (!marvok::fuzz::OpensAsValid(in, memory)) return 0;
  marvok::fuzz::DrainInput(in);
  return 0;
}
