#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/wave/TWavFormat.h"
#include "ground/Stream.h"

namespace marvok::media {
class IMpegAudioDecoder;
}

namespace marvok {

// Turns the MPEG Layer III data of a WAV file (format tag 0x55) into 16-bit PCM through the
// media module's MPEG decoder, part by part as the data are read: memory and the work done at
// open stay small whatever the file's length. The reader calls, in this order: the
// constructor, LoadWave, SuggestTarget, then ConvertNext until it returns false.
class TWaveConverter {
public:
  static constexpr std::size_t FormatBlockSize = 129;   // the longest fmt payload, as codec services size it
  // Result codes: 0 success, otherwise why not.
  static constexpr std::uint32_t NotPossible = 512;   // no PCM format for this source
  static constexpr std::uint32_t Failed = 1;          // the source cannot be loaded

  explicit TWaveConverter(TStream& source);
  ~TWaveConverter();
  TWaveConverter(const TWaveConverter&) = delete;
  TWaveConverter& operator=(const TWaveConverter&) = delete;

  // Takes the file's fmt chunk (as the reader's header scan read it) into SourceFormat and
  // notes where the data lie in the source. False when its payload is longer than a format
  // block (ErrorText says why).
  bool LoadWave(const TWavFormat& format, std::int64_t dataAt, std::int64_t dataSize);
  // The target suggestion: 16-bit PCM at the source's channels and rate, into TargetFormat;
  // nonzero when there is none (not one or two channels at up to 48000 Hz, no module).
  std::uint32_t SuggestTarget();
  // The sound frames the data decode to, counted from the frame headers without decoding.
  std::int64_t CountFrames();
  // Decodes the next part of the data into `pcm` (its contents replaced; whole frames of the
  // target format). False at the end of the data. A read error or a decoder failure raises
  // EAuException: it is never taken for the end.
  bool ConvertNext(std::vector<std::uint8_t>& pcm);

  TWavFormat SourceFormat;   // of the MPEG data
  TWavFormat TargetFormat;   // of the PCM they decode to
  std::uint32_t MaxFormatSize = FormatBlockSize;
  const std::string& ErrorText() const { return FError; }

private:
  std::uint32_t Fail(std::uint32_t code, std::string text);
  void MakeDecoder();
  void TakePcm(std::vector<std::uint8_t>& pcm);

  TStream& FSource;
  std::int64_t FDataAt = -1;
  std::int64_t FDataSize = 0;
  std::int64_t FRead = 0;   // data bytes given to the decoder
  bool FEnded = false;
  std::unique_ptr<media::IMpegAudioDecoder> FDecoder;   // made at the first ConvertNext
  std::vector<std::uint8_t> FChunk;
  std::string FError;
};

}  // namespace marvok
