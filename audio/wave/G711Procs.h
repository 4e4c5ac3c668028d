#pragma once
// G.711 A-law and µ-law data: each 8-bit code stands for one 16-bit sample, looked up in the
// table of its law. Samples are written as signed 16-bit little-endian, in the codes' order.
#include <array>
#include <cstdint>
#include <span>

namespace marvok {

using TG711Table = std::array<std::int16_t, 256>;

const TG711Table& ALawTable();
const TG711Table& MuLawTable();

// Writes the sample of each code into `pcm` (2 bytes a code).
void ExpandG711(std::span<const std::uint8_t> codes, const TG711Table& table, std::uint8_t* pcm);

}  // namespace marvok
