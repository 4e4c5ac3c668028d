#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace marvok::le {

// Every on-disk field goes through these: byte order is explicit, never a struct cast.
inline std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::int16_t I16(const std::uint8_t* p) { return std::int16_t(U16(p)); }
inline std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline std::int32_t I32(const std::uint8_t* p) { return std::int32_t(U32(p)); }
// The three bytes go into the top of the word so that the arithmetic shift back copies the sign:
// 00 00 80 becomes 0x80000000, then -8388608.
inline std::int32_t I24(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24) >> 8;
}
// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
inline std::uint64_t U64(const std::uint8_t* p) { return U32(p) | (std::uint64_t(U32(p + 4)) << 32); }

inline void PutU16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
inline void PutI16(std::uint8_t* p, std::int16_t v) { PutU16(p, std::uint16_t(v)); }
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); p[2] = std::uint8_t(v >> 16); p[3] = std::uint8_t(v >> 24);
}
inline void PutI32(std::uint8_t* p, std::int32_t v) { PutU32(p, std::uint32_t(v)); }
// Drops the top byte, so v must lie within -8388608..8388607; 8388608 would read back as -8388608.
inline void PutI24(std::uint8_t* p, std::int32_t v) {
  p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); p[2] = std::uint8_t(v >> 16);
}
inline void PutU64(std::uint8_t* p, std::uint64_t v) { PutU32(p, std::uint32_t(v)); PutU32(p + 4, std::uint32_t(v >> 32)); }

inline float F32(const std::uint8_t* p) { std::uint32_t u = U32(p); float f; std::memcpy(&f, &u, 4); return f; }
inline double F64(const std::uint8_t* p) { std::uint64_t u = U64(p); double d; std::memcpy(&d, &u, 8); return d; }
inline void PutF32(std::uint8_t* p, float f) { std::uint32_t u; std::memcpy(&u, &f, 4); PutU32(p, u); }
inline void PutF64(std::uint8_t* p, double d) { std::uint64_t u; std::memcpy(&u, &d, 8); PutU64(p, u); }

}  // namespace marvok::le

namespace marvok::be {

// Big-endian fields, for the files that store them so (RIFX).
inline std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[1] | (p[0] << 8)); }
inline std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) | (std::uint32_t(p[2]) << 8) | (std::uint32_t(p[1]) << 16) |
         (std::uint32_t(p[0]) << 24);
}

}  // namespace marvok::be

namespace marvok {

namespace detail {
template <std::size_t W>
void SwapEach(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i + W <= bytes.size(); i += W) std::reverse(bytes.data() + i, bytes.data() + i + W);
}
}  // namespace detail

// Reverses the bytes of each `width`-byte sample in place: big-endian samples become the
// little-endian ones the pipeline carries. A cut last sample is left as it is.
inline void SwapSampleBytes(std::span<std::uint8_t> bytes, int width) {
  switch (width) {
    case 2: return detail::SwapEach<2>(bytes);
    case 3: return detail::SwapEach<3>(bytes);
    case 4: return detail::SwapEach<4>(bytes);
    case 8: return detail::SwapEach<8>(bytes);
    default: return;
  }
}

}  // namespace marvok
