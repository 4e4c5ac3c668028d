#pragma once
// Which files take an ID3v2 tag in front: MPEG audio streams (Layers I to III), where it is
// the convention. In front of any other kind (WAV, FLAC, Ogg, MP4...) a tag makes the file
// unreadable to the players of that kind.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace marvok {

// How many bytes after the ID3v2 tags in front the decision looks at.
constexpr std::size_t ContentProbeLength = 64 * 1024;

// `start`: the first bytes after the ID3v2 tags in front (up to ContentProbeLength of them).
// Empty when they start an MPEG audio stream (zero padding, then a frame whose successor, where
// it lies within `start`, is one too); otherwise what the file is, for a refusal: "a FLAC
// file", "an MP4/M4A file", ... or "not an MPEG audio file".
std::string ForeignContentKind(std::span<const std::uint8_t> start);

}  // namespace marvok
