#pragma once
#include <cstdint>

#include "ground/Stream.h"

namespace marvok {

// What the 4-byte header of an MPEG audio frame says about the frame.
struct TMpegFrameHeader {
  std::int32_t Bytes = 0;        // the whole frame, its header included
  std::int32_t Samples = 0;      // the sound frames it decodes to
  std::int32_t SampleRate = 0;
};

// Reads the header at `p` (4 bytes). False for bytes that are no frame header the decoder
// takes: a bad sync, version, layer, rate or bit rate, and the free format, whose length no
// header states (the decoder's parser does not take it either).
bool ReadMpegFrameHeader(const std::uint8_t* p, TMpegFrameHeader& header);

// The sound frames at `rate` that the MPEG audio frames in `size` bytes of `file` from `at`
// decode to: the frames are walked by their headers, a byte that starts none is passed over,
// and a frame cut by the end is not counted (the decoder gives nothing for it). A frame of
// another rate counts at `rate`, as the decoder resamples it. Reads the whole range.
std::int64_t CountMpegSoundFrames(TStream& file, std::int64_t at, std::int64_t size, std::int32_t rate);

}  // namespace marvok
