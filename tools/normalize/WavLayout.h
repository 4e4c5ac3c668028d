#pragma once
#include <cstdint>
#include <string>

#include "audio/wave/WavTypes.h"

namespace marvok {

// Where a WAV file keeps its samples and in what form, as our WAV reader finds them.
struct TWavLayout {
  TWavType WavType = TWavType::wtUnsupported;
  bool Valid = false;
  bool BigEndian = false;   // a RIFX file: samples big-endian
  std::int32_t Channels = 0;
  std::int32_t BitsPerSample = 0;
  std::int32_t SampleRate = 0;
  std::int64_t DataOffset = 0;   // file offset of the first byte of the data payload
  std::int64_t DataSize = 0;     // payload bytes the file really holds (a size of 0 or past the end: the rest)
};

// Scans the header with TWaveIn; raises EAuException when the file cannot be opened.
TWavLayout ProbeWavLayout(const std::string& fileName);

}  // namespace marvok
