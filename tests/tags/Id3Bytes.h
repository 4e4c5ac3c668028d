/*
 * Small builders that each return a byte vector and nest: text and numbers are joined by Cat into
 * frames, frames into a body, and Tag puts the ten-byte header in front. The frame builders differ
 * mainly in how the size is written: three plain bytes, four plain bytes, or four bytes of seven
 * bits. Nothing is validated, so malformed identifiers, flags and payloads pass through unchanged.
 */
#pragma once
// ID3 tags built byte by byte, so that every header flag, frame size form and text encoding is
// under the test's control.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/support/WavBuilder.h"

namespace marvok::test::id3 {

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Each byte carries seven bits: 202 becomes 00 00 01 4A, and bits above the 28th are lost.
inline Bytes Synchsafe(std::uint32_t v) {
  return {std::uint8_t(v >> 21 & 0x7F), std::uint8_t(v >> 14 & 0x7F), std::uint8_t(v >> 7 & 0x7F), std::uint8_t(v & 0x7F)};
}
inline Bytes Plain32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

inline Bytes Frame22(std::string_view id, const Bytes& data) {
  const auto n = std::uint32_t(data.size());
  return Cat({Text(id), {std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)}, data});
}
inline Bytes Frame23(std::string_view id, const Bytes& data, std::uint8_t format = 0) {
  return Cat({Text(id), Plain32(std::uint32_t(data.size())), {0, format}, data});
}
inline Bytes Frame24(std::string_view id, const Bytes& data, std::uint8_t format = 0) {
  return Cat({Text(id), Synchsafe(std::uint32_t(data.size())), {0, format}, data});
}
// A version 2.4 frame with the plain size old writers put there.
inline Bytes Frame24Plain(std::string_view id, const Bytes& data) { return Frame23(id, data); }

// The size field counts body and padding, not the ten header bytes; a footer flag adds no footer.
inline Bytes Tag(std::uint8_t major, std::uint8_t flags, const Bytes& body, std::size_t padding = 0) {
  Bytes tag = Cat({Text("ID3"), {major, 0, flags}, Synchsafe(std::uint32_t(body.size() + padding)), body});
  tag.resize(tag.size() + padding, 0);
  return tag;
}
inline Bytes Latin1Text(std::string_view s) { return Cat({{0}, Text(s)}); }
inline Bytes Utf8Text(std::string_view s) { return Cat({{3}, Text(s)}); }
// Adds no byte order mark; callers put one in front.
inline Bytes Utf16(std::u16string_view s, bool bigEndian) {
  Bytes out;
  for (char16_t c : s) {
    const std::uint8_t hi = std::uint8_t(c >> 8), lo = std::uint8_t(c);
    if (bigEndian) out.insert(out.end(), {hi, lo});
    else out.insert(out.end(), {lo, hi});
  }
  return out;
}

}  // namespace marvok::test::id3
