#pragma once
// MPEG audio built in code for the tag tests: what follows a tag must be MPEG audio for
// `tags --set` to write it.
#include <cstddef>
#include <cstdint>

#include "tests/support/WavBuilder.h"

namespace marvok::test {

// `count` MPEG-1 Layer III frames of 128 kbit/s at 44100 Hz (417 bytes each): a header and
// data that differ from frame to frame, so that content moved to a wrong place shows.
inline Bytes MpegFrames(std::size_t count, std::uint8_t seed = 0) {
  constexpr std::size_t Length = 417;
  Bytes bytes;
  bytes.reserve(count * Length);
  for (std::size_t f = 0; f < count; ++f) {
    bytes.insert(bytes.end(), {0xFF, 0xFB, 0x90, 0x00});
    for (std::size_t i = 4; i < Length; ++i) bytes.push_back(std::uint8_t((f * 31 + i * 7 + seed) % 251));
  }
  return bytes;
}

}  // namespace marvok::test
