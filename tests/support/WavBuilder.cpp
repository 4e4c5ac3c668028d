/*
 * Assembles WAV files in memory for tests, including ones whose headers contradict their contents.
 * The Fmt variants, Fact and List each form a payload and hand it to Chunk, which appends it to
 * one body in call order; Build then sets the prefix, the RIFF header and the form id in front.
 * BigEndian has to be called before the first chunk, because numbers are encoded when they are
 * appended and not when the file is built. The free functions turn samples into little-endian
 * bytes, which SwapEach can reverse for a big-endian file.
 */
#include "tests/support/WavBuilder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "ground/LittleEndian.h"
#include "audio/wave/WavTypes.h"

namespace marvok::test {
namespace {

void AppendId(Bytes& out, std::string_view id) {
  // Ids given to RiffId and WaveId are stored unchecked, so a wrong length there raises only in
  // Build.
  if (id.size() != 4) throw std::invalid_argument("chunk identifiers have 4 bytes");
  out.insert(out.end(), id.begin(), id.end());
}

}  // namespace

void WavBuilder::AppendU16(Bytes& out, std::uint16_t v) const {
  std::uint8_t b[2];
  le::PutU16(b, v);
  // PutU16 has stored the low byte first: 0x1234 stands as 34 12 and is swapped to 12 34.
  if (FBig) std::swap(b[0], b[1]);
  out.insert(out.end(), b, b + 2);
}

void WavBuilder::AppendU32(Bytes& out, std::uint32_t v) const {
  std::uint8_t b[4];
  le::PutU32(b, v);
  if (FBig) std::reverse(b, b + 4);
  out.insert(out.end(), b, b + 4);
}

WavBuilder& WavBuilder::BigEndian() {
  // Affects only numbers appended from here on; payload bytes passed to Chunk are copied as they
  // are, so samples must already be in big-endian order.
  FBig = true;
  FRiffId = "RIFX";
  return *this;
}

Bytes WavBuilder::SubFormatPcm() {
  return Bytes(KSDATAFORMAT_SUBTYPE_PCM.begin(), KSDATAFORMAT_SUBTYPE_PCM.end());
}
Bytes WavBuilder::SubFormatFloat() {
  return Bytes(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.begin(), KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.end());
}

WavBuilder& WavBuilder::Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits, std::uint16_t blockAlign, const Bytes& extra) {
  // Zero asks for the PCM frame size: 2 channels of 16 bits give 4. The lower bound of 1 covers
  // formats under a byte a frame, such as 1 channel of 4 bits, where the division gives 0.
  if (blockAlign == 0) blockAlign = std::uint16_t(std::max(1, channels * bits / 8));
  Bytes p;
  AppendU16(p, tag);
  AppendU16(p, channels);
  AppendU32(p, rate);
  AppendU32(p, rate * blockAlign);
  AppendU16(p, blockAlign);
  AppendU16(p, bits);
  p.insert(p.end(), extra.begin(), extra.end());
  return Chunk("fmt ", p);
}

WavBuilder& WavBuilder::FmtExtensible(std::uint16_t channels, std::uint32_t rate,
                                      std::uint16_t bits, const Bytes& subFormat,
                                      std::uint16_t validBits, std::uint32_t channelMask) {
  Bytes extra;
  // Counts what follows this field: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format.
  // It stays 22 whatever length `subFormat` has.
  AppendU16(extra, 22);
  AppendU16(extra, validBits ? validBits : bits);
  AppendU32(extra, channelMask);
  extra.insert(extra.end(), subFormat.begin(), subFormat.end());
  return Fmt(0xFFFE, channels, rate, bits, 0, extra);
}

WavBuilder& WavBuilder::FmtImaAdpcm(std::uint16_t channels, std::uint32_t rate,
                                    std::uint16_t blockAlign, std::uint16_t samplesPerBlock) {
  Bytes extra;
  AppendU16(extra, 2);
  AppendU16(extra, samplesPerBlock);
  return Fmt(0x11, channels, rate, 4, blockAlign, extra);
}

WavBuilder& WavBuilder::FmtMsAdpcm(std::uint16_t channels, std::uint32_t rate,
                                   std::uint16_t blockAlign, std::uint16_t samplesPerBlock,
                                   std::vector<std::pair<std::int16_t, std::int16_t>> coefficients) {
  if (coefficients.empty())
    coefficients = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  Bytes extra;
  // Two 16-bit counts and 4 bytes a pair: the seven default pairs give 4 + 28 = 32.
  AppendU16(extra, std::uint16_t(4 + 4 * coefficients.size()));
  AppendU16(extra, samplesPerBlock);
  AppendU16(extra, std::uint16_t(coefficients.size()));
  for (auto [c1, c2] : coefficients) {
    AppendU16(extra, std::uint16_t(c1));
    AppendU16(extra, std::uint16_t(c2));
  }
  return Fmt(2, channels, rate, 4, blockAlign, extra);
}

WavBuilder& WavBuilder::Fact(std::uint32_t frames) {
  Bytes p;
  AppendU32(p, frames);
  return Chunk("fact", p);
}

WavBuilder& WavBuilder::List(std::string_view text) {
  Bytes p;
  AppendId(p, "INFO");
  AppendId(p, "ISFT");
  Bytes value(text.begin(), text.end());
  value.push_back(0);
  // The size includes the closing zero but not the pad byte: "ab" is declared as 3 bytes and takes
  // 4.
  AppendU32(p, std::uint32_t(value.size()));
  p.insert(p.end(), value.begin(), value.end());
  if (value.size() % 2) p.push_back(0);
  return Chunk("LIST", p);
}

WavBuilder& WavBuilder::Chunk(std::string_view id, const Bytes& payload, bool pad,
                              std::optional<std::uint32_t> declaredSize) {
  AppendId(FBody, id);
  // A declared size changes this number alone; the payload and its padding still follow the real
  // length, so a test can make a chunk claim more or less than it holds.
  AppendU32(FBody, declaredSize.value_or(std::uint32_t(payload.size())));
  FBody.insert(FBody.end(), payload.begin(), payload.end());
  if (pad && payload.size() % 2) FBody.push_back(0);
  return *this;
}

// Adds neither header nor padding, so an odd count leaves the next chunk at an odd offset.
WavBuilder& WavBuilder::Raw(const Bytes& bytes) {
  FBody.insert(FBody.end(), bytes.begin(), bytes.end());
  return *this;
}

WavBuilder& WavBuilder::Prefix(const Bytes& bytes) {
  FPrefix = bytes;
  return *this;
}

WavBuilder& WavBuilder::RiffId(std::string_view id) {
  FRiffId = std::string(id);
  return *this;
}

WavBuilder& WavBuilder::WaveId(std::string_view id) {
  FWaveId = std::string(id);
  return *this;
}

WavBuilder& WavBuilder::RiffSize(std::uint32_t size) {
  FRiffSize = size;
  return *this;
}

Bytes WavBuilder::Build() const {
  Bytes out = FPrefix;
  AppendId(out, FRiffId);
  // The 4 is the form id. A 16-byte fmt payload and 100 bytes of data make a body of 24 + 108 =
  // 132, so 136 is written. The prefix is not counted.
  AppendU32(out, FRiffSize.value_or(std::uint32_t(4 + FBody.size())));
  AppendId(out, FWaveId);
  out.insert(out.end(), FBody.begin(), FBody.end());
  return out;
}

void WavBuilder::WriteTo(const std::filesystem::path& path) const { WriteFile(path, Build()); }

Bytes Pcm8(std::span<const std::uint8_t> samples) { return Bytes(samples.begin(), samples.end()); }

Bytes Pcm16(std::span<const std::int16_t> samples) {
  Bytes out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) le::PutI16(&out[i * 2], samples[i]);
  return out;
}

Bytes Pcm24(std::span<const std::int32_t> samples) {
  Bytes out(samples.size() * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) le::PutI24(&out[i * 3], samples[i]);
  return out;
}

Bytes Pcm32(std::span<const std::int32_t> samples) {
  Bytes out(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) le::PutI32(&out[i * 4], samples[i]);
  return out;
}

Bytes Float32(std::span<const float> samples) {
  Bytes out(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) le::PutF32(&out[i * 4], samples[i]);
  return out;
}

Bytes Float64(std::span<const double> samples) {
  Bytes out(samples.size() * 8);
  for (std::size_t i = 0; i < samples.size(); ++i) le::PutF64(&out[i * 8], samples[i]);
  return out;
}

Bytes SwapEach(Bytes samples, int width) {
  const auto w = std::size_t(width);
  // Bytes past the last whole sample stay as they are: with width 3, 7 bytes give two reversed
  // samples and one untouched byte. The width must be at least 1, as it is also the step.
  for (std::size_t i = 0; i + w <= samples.size(); i += w)
    std::reverse(samples.begin() + std::ptrdiff_t(i), samples.begin() + std::ptrdiff_t(i + w));
  return samples;
}

Bytes Pattern(std::size_t count, std::uint8_t seed) {
  Bytes out(count);
  // The cast wraps at 256, and as 7 is odd the bytes run through all 256 values before repeating:
  // with seed 0, index 36 gives 252 and index 37 gives 3.
  for (std::size_t i = 0; i < count; ++i) out[i] = std::uint8_t(i * 7 + seed);
  return out;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace marvok::test
