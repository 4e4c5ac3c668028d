#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "audio/wave/AdpcmProcs.h"
#include "audio/wave/WavTypes.h"

namespace marvok {

// The fmt chunk of a WAV file, read once, where the header scan finds it: the reader decides
// the data kind from it and hands it to the data reader that kind needs. A field the payload
// is too short to hold reads as 0 (the kind's own checks look at PayloadSize).
struct TWavFormat {
  bool BigEndian = false;   // a RIFX file: every field, and samples wider than a byte, big-endian
  std::size_t PayloadSize = 0;
  std::uint16_t FormatTag = 0;   // as stated (WAVE_FORMAT_EXTENSIBLE: the sub-format decides)
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint32_t BytesPerSecond = 0;
  std::uint16_t BlockAlign = 0;      // bytes per frame; per block for ADPCM
  std::uint16_t BitsPerSample = 0;   // as coded: 4 for ADPCM, 64 for doubles
  // Offset 18: ADPCM frames per block; the valid bits of an extensible header.
  std::uint16_t SamplesPerBlock = 0;
  // Extensible headers, 40 bytes or more: the sub-format in the little-endian stored form,
  // whatever the file's byte order, so that it compares with the known identifiers.
  bool HasSubFormat = false;
  TWavGuid SubFormat{};
  std::uint32_t ChannelMask = 0;   // the speaker positions (offset 20)
  // Microsoft ADPCM: the pair count stated at offset 20, and the pairs the payload holds
  // (at most MSMaxCoefficients of them).
  std::uint16_t CoefficientCount = 0;
  std::vector<TMSCoefficient> Coefficients;

  static TWavFormat FromPayload(std::span<const std::uint8_t> payload, bool bigEndian);
  // 16-bit PCM: what the MPEG decoder delivers.
  static TWavFormat Pcm16(std::uint16_t channels, std::uint32_t rate);
};

}  // namespace marvok
