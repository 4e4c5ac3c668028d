#include "audio/wave/G711Procs.h"

#include "ground/LittleEndian.h"

namespace marvok {
namespace {

// A code is a sign bit, a 3-bit segment and a 4-bit step within the segment. A-law sends it
// with the even bits inverted and a set sign bit meaning positive; the first segment is linear,
// each further one doubles the step.
constexpr std::int16_t ALawSample(std::uint8_t code) {
  const std::uint8_t c = code ^ 0x55;
  const int segment = (c >> 4) & 7;
  const int step = c & 0x0F;
  const int magnitude = segment == 0 ? (step << 4) + 8 : ((step << 4) + 0x108) << (segment - 1);
  return std::int16_t((c & 0x80) ? magnitude : -magnitude);
}

// µ-law sends the code inverted, a set sign bit meaning negative; each segment doubles the
// step, with a bias of 0x84 that keeps the first segment's steps whole.
constexpr std::int16_t MuLawSample(std::uint8_t code) {
  const std::uint8_t c = std::uint8_t(~code);
  const int segment = (c >> 4) & 7;
  const int step = c & 0x0F;
  const int magnitude = (((step << 3) + 0x84) << segment) - 0x84;
  return std::int16_t((c & 0x80) ? -magnitude : magnitude);
}

template <std::int16_t (*Sample)(std::uint8_t)>
constexpr TG711Table MakeTable() {
  TG711Table table{};
  for (int code = 0; code < 256; ++code) table[std::size_t(code)] = Sample(std::uint8_t(code));
  return table;
}

constexpr TG711Table ALaw = MakeTable<ALawSample>();
constexpr TG711Table MuLaw = MakeTable<MuLawSample>();

}  // namespace

const TG711Table& ALawTable() { return ALaw; }
const TG711Table& MuLawTable() { return MuLaw; }

void ExpandG711(std::span<const std::uint8_t> codes, const TG711Table& table, std::uint8_t* pcm) {
  for (std::size_t i = 0; i < codes.size(); ++i) le::PutI16(pcm + 2 * i, table[codes[i]]);
}

}  // namespace marvok
