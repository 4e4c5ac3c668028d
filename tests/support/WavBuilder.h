#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvok::test {

using Bytes = std::vector<std::uint8_t>;

// Builds RIFF/WAVE images chunk by chunk, in the order the calls are made, so tests can
// make well-formed files and every kind of broken one (odd sizes, lying sizes, missing
// chunks, junk before "RIFF", a header cut short).
class WavBuilder {
public:
  // The 16-byte sub-format identifiers of extensible headers, in file byte order.
  static Bytes SubFormatPcm();
  static Bytes SubFormatFloat();

  // The big-endian form (RIFX): every header field written after this call is big-endian.
  // Call it first; payloads (data, sub-formats) are given as they lie in the file.
  WavBuilder& BigEndian();

  // fmt payloads. `blockAlign` 0 means channels × bits ÷ 8 (at least 1); `extra` is
  // appended after the 16 standard bytes (an extension size and whatever follows).
  WavBuilder& Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                  std::uint16_t bits, std::uint16_t blockAlign = 0, const Bytes& extra = {});
  WavBuilder& FmtPcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return Fmt(1, channels, rate, bits);
  }
  WavBuilder& FmtFloat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return Fmt(3, channels, rate, bits);
  }
  // The 40-byte WAVE_FORMAT_EXTENSIBLE form (extension size 22).
  WavBuilder& FmtExtensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                            const Bytes& subFormat, std::uint16_t validBits = 0,
                            std::uint32_t channelMask = 0);
  // IMA ADPCM (tag 0x11, 4 bits, extension size 2 + samples per block).
  WavBuilder& FmtImaAdpcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign,
                          std::uint16_t samplesPerBlock);
  // Microsoft ADPCM (tag 2, 4 bits); `coefficients` are (c1, c2) pairs; empty means the
  // seven standard pairs.
  WavBuilder& FmtMsAdpcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign,
                         std::uint16_t samplesPerBlock,
                         std::vector<std::pair<std::int16_t, std::int16_t>> coefficients = {});

  WavBuilder& Fact(std::uint32_t frames);
  WavBuilder& List(std::string_view text);   // a LIST/INFO chunk with one ISFT entry
  // Any chunk; a pad byte follows an odd payload unless `pad` is false. `declaredSize`
  // replaces the size field (a lying header).
  WavBuilder& Chunk(std::string_view id, const Bytes& payload, bool pad = true,
                    std::optional<std::uint32_t> declaredSize = std::nullopt);
  WavBuilder& Data(const Bytes& payload, std::optional<std::uint32_t> declaredSize = std::nullopt) {
    return Chunk("data", payload, true, declaredSize);
  }
  WavBuilder& Raw(const Bytes& bytes);          // bytes appended as they are

  WavBuilder& Prefix(const Bytes& bytes);       // bytes before "RIFF"
  WavBuilder& RiffId(std::string_view id);      // another spelling of "RIFF"
  WavBuilder& WaveId(std::string_view id);      // another spelling of "WAVE"
  WavBuilder& RiffSize(std::uint32_t size);     // instead of the true length − 8

  Bytes Build() const;
  void WriteTo(const std::filesystem::path& path) const;

private:
  void AppendU16(Bytes& out, std::uint16_t v) const;
  void AppendU32(Bytes& out, std::uint32_t v) const;

  bool FBig = false;
  Bytes FBody;
  Bytes FPrefix;
  std::string FRiffId = "RIFF";
  std::string FWaveId = "WAVE";
  std::optional<std::uint32_t> FRiffSize;
};

// Sample encoders (little-endian, interleaved as given; SwapEach makes them big-endian).
Bytes Pcm8(std::span<const std::uint8_t> samples);
Bytes Pcm16(std::span<const std::int16_t> samples);
Bytes Pcm24(std::span<const std::int32_t> samples);
Bytes Pcm32(std::span<const std::int32_t> samples);
Bytes Float32(std::span<const float> samples);
Bytes Float64(std::span<const double> samples);

// Reverses the bytes of each `width`-byte sample.
Bytes SwapEach(Bytes samples, int width);

// A deterministic ramp of `count` bytes (i * 7 + 3, wrapping), for byte-exact comparisons.
Bytes Pattern(std::size_t count, std::uint8_t seed = 3);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace marvok::test
