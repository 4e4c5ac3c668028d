#include "audio/wave/MpegFrames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace marvok {
namespace {

// Bit rates in kbit/s by index 1-14: MPEG-1 layers I, II, III, then MPEG-2 and 2.5 layer I and
// layers II and III.
constexpr std::array<std::array<std::int16_t, 15>, 5> BitRates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};

// The MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them.
constexpr std::array<std::int32_t, 3> Mpeg1Rates = {44100, 48000, 32000};

constexpr std::int64_t ScanBytes = std::int64_t(1) << 20;

}  // namespace

bool ReadMpegFrameHeader(const std::uint8_t* p, TMpegFrameHeader& header) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3;   // 0: 2.5, 2: 2, 3: 1
  const int layer = 4 - ((p[1] >> 1) & 3);   // 4: reserved
  const int rateIndex = (p[2] >> 2) & 3;
  const int bitRateIndex = p[2] >> 4;
  if (version == 1 || layer == 4 || rateIndex == 3 || bitRateIndex == 0 || bitRateIndex == 15) return false;
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const std::int32_t bitRate = BitRates[std::size_t(table)][std::size_t(bitRateIndex)] * 1000;
  const std::int32_t rate = Mpeg1Rates[std::size_t(rateIndex)] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::int32_t padding = (p[2] >> 1) & 1;
  header.SampleRate = rate;
  if (layer == 1) {
    header.Samples = 384;
    header.Bytes = (12 * bitRate / rate + padding) * 4;
  } else {
    const bool half = layer == 3 && !mpeg1;   // MPEG-2 and 2.5 layer III: one granule
    header.Samples = half ? 576 : 1152;
    header.Bytes = (half ? 72 : 144) * bitRate / rate + padding;
  }
  return true;
}

std::int64_t CountMpegSoundFrames(TStream& file, std::int64_t at, std::int64_t size, std::int32_t rate) {
  std::vector<std::uint8_t> buffer(std::size_t(std::min(ScanBytes, std::max<std::int64_t>(size, 4))));
  std::int64_t bufferAt = 0, held = 0;   // where in the data the buffer starts, and the bytes in it
  std::int64_t samples = 0;              // at `rate`
  long double other = 0;                 // frames of other rates, at `rate`
  TMpegFrameHeader header;
  for (std::int64_t next = 0; next + 4 <= size;) {
    if (next + 4 > bufferAt + held) {
      file.SetPosition(at + next);
      held = file.Read(buffer.data(), std::min<std::int64_t>(std::int64_t(buffer.size()), size - next));
      bufferAt = next;
      if (held < 4) break;   // the file ends before the data chunk does
    }
    if (ReadMpegFrameHeader(buffer.data() + (next - bufferAt), header) && next + header.Bytes <= size) {
      if (header.SampleRate == rate) samples += header.Samples;
      else other += static_cast<long double>(header.Samples) * rate / header.SampleRate;
      next += header.Bytes;
    } else {
      ++next;
    }
  }
  return samples + std::int64_t(std::llround(other));
}

}  // namespace marvok
