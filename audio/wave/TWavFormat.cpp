#include "audio/wave/TWavFormat.h"

#include <algorithm>

#include "ground/LittleEndian.h"

namespace marvok {
namespace {

// The payload's fields in its byte order; past its end, zeros.
struct TFields {
  std::span<const std::uint8_t> Payload;
  bool Big;
  std::uint16_t U16(std::size_t at) const {
    if (at + 2 > Payload.size()) return 0;
    return Big ? be::U16(Payload.data() + at) : le::U16(Payload.data() + at);
  }
  std::uint32_t U32(std::size_t at) const {
    if (at + 4 > Payload.size()) return 0;
    return Big ? be::U32(Payload.data() + at) : le::U32(Payload.data() + at);
  }
};

// A sub-format identifier in the stored little-endian form. A big-endian file swaps its
// three integer fields; sox swaps only the two bytes of the tag and writes the fixed rest as
// the little-endian form stores it.
TWavGuid StoredGuid(const std::uint8_t* guid, bool big) {
  TWavGuid g;
  std::copy_n(guid, g.size(), g.begin());
  if (!big) return g;
  if (std::equal(g.begin() + 2, g.end(), KSDATAFORMAT_SUBTYPE_PCM.begin() + 2)) {
    std::swap(g[0], g[1]);
    return g;
  }
  std::reverse(g.begin(), g.begin() + 4);
  std::reverse(g.begin() + 4, g.begin() + 6);
  std::reverse(g.begin() + 6, g.begin() + 8);
  return g;
}

}  // namespace

TWavFormat TWavFormat::FromPayload(std::span<const std::uint8_t> payload, bool bigEndian) {
  const TFields f{payload, bigEndian};
  TWavFormat format;
  format.BigEndian = bigEndian;
  format.PayloadSize = payload.size();
  format.FormatTag = f.U16(0);
  format.Channels = f.U16(2);
  format.SampleRate = f.U32(4);
  format.BytesPerSecond = f.U32(8);
  format.BlockAlign = f.U16(12);
  format.BitsPerSample = f.U16(14);
  format.SamplesPerBlock = f.U16(18);
  // The extension's fields stand at fixed places (the sub-format at 24); an extension longer
  // than 22 bytes, or bytes after it, are passed over.
  if (format.FormatTag == WAVE_FORMAT_EXTENSIBLE && payload.size() >= 40) {
    format.HasSubFormat = true;
    format.SubFormat = StoredGuid(payload.data() + 24, bigEndian);
    format.ChannelMask = f.U32(20);
  }
  if (format.FormatTag == WAVE_FORMAT_ADPCM) {
    format.CoefficientCount = f.U16(20);
    const std::size_t held = payload.size() > 22 ? (payload.size() - 22) / 4 : 0;
    const std::size_t count = std::min<std::size_t>({format.CoefficientCount, held, MSMaxCoefficients});
    for (std::size_t i = 0; i < count; ++i)
      format.Coefficients.push_back({std::int16_t(f.U16(22 + 4 * i)), std::int16_t(f.U16(24 + 4 * i))});
  }
  return format;
}

TWavFormat TWavFormat::Pcm16(std::uint16_t channels, std::uint32_t rate) {
  TWavFormat format;
  format.PayloadSize = 16;
  format.FormatTag = WAVE_FORMAT_PCM;
  format.Channels = channels;
  format.SampleRate = rate;
  format.BlockAlign = std::uint16_t(channels * 2);
  format.BytesPerSecond = rate * format.BlockAlign;
  format.BitsPerSample = 16;
  return format;
}

}  // namespace marvok
