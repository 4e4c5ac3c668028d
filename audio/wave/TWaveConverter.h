#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "ground/Stream.h"

namespace marvok {

// Turns the MPEG Layer III data of a WAV file (format tag 0x55) into a PCM WAV image, through
// the media module's MPEG decoder. The reader calls, in this order: the constructor, LoadWave,
// SuggestTarget, ConvertToPCM, SaveWave.
//
// Memory stays flat whatever the file's length: LoadWave only notes where the data lie,
// ConvertToPCM reads and decodes them 64 KiB at a time and writes the PCM into the image
// stream given at construction (a scratch file), after the room its header takes, and
// SaveWave puts the header in front. The converted length is what the decoder produced.
class TWaveConverter {
public:
  static constexpr std::size_t FormatBlockSize = 129;   // the format blocks, as the codec service sizes them
  static constexpr std::uint32_t HeaderBytes = 44;
  // Result codes: 0 success, otherwise why not.
  static constexpr std::uint32_t NotPossible = 512;   // no PCM format for this source
  static constexpr std::uint32_t Failed = 1;          // reading, decoding or writing failed
  using TFormatBlock = std::array<std::uint8_t, FormatBlockSize>;

  explicit TWaveConverter(TStream& image);

  // Loads the format and finds the data of the WAV file in `source`, from its position: chunks
  // are walked by their sizes. False when nothing could be loaded (ErrorText says why).
  bool LoadWave(TStream& source);
  // The target suggestion: 16-bit PCM at the source's channels and rate, into TargetFormat.
  std::uint32_t SuggestTarget();
  // Decodes the whole data into the image; TargetFormat then becomes SourceFormat.
  std::uint32_t ConvertToPCM();
  // Writes the 44-byte PCM header and the contents into `target`; when `target` is the image
  // the contents are there already and only the header is written.
  std::uint32_t SaveWave(TStream& target);

  TFormatBlock SourceFormat{};
  TFormatBlock TargetFormat{};
  std::uint32_t MaxFormatSize = FormatBlockSize;
  std::int64_t ContentsSize() const { return FContents; }
  const std::string& ErrorText() const { return FError; }

private:
  std::uint32_t Fail(std::uint32_t code, std::string text);

  TStream& FImage;
  TStream* FSource = nullptr;
  std::int64_t FDataAt = 0;
  std::int64_t FDataSize = 0;
  std::int64_t FContents = 0;
  std::string FError;
};

}  // namespace marvok
