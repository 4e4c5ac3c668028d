#pragma once
// The interface between the audio library's reader bridge and the media decoder module: one
// decoder over a stream the caller owns. It chooses an audio stream and a PCM format, reports
// them with the play time, hands out decoded PCM a block at a time, seeks by frames and gives
// tag texts by key. Plain C++ types only; the module behind it is loaded at run time.
#include <cstdint>
#include <string>

#include "ground/Stream.h"

namespace marvok::media {

struct TPcmFormat {
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint16_t BitsPerSample = 0;
  bool operator==(const TPcmFormat&) const = default;
};

// Which format to deliver. `Channels`: -1 the widest format, 0 the source's own layout and
// rate at its widest sample, 6 or 8 that many channels (the rules: FormatChoice.h).
// `HighPrecision` also offers 24- and 32-bit samples.
struct TFormatRequest {
  bool HighPrecision = false;
  std::int8_t Channels = 0;
};

// What an open found.
struct TOpenedMedia {
  bool Opened = false;      // the decoder reads the source; false: it holds nothing of it
  std::string ReadFailure;  // not opened because a read of the source failed: the source's text
  bool HasAudio = false;    // an audio stream and a format of the request were chosen
  bool Protected = false;   // the chosen stream is encrypted; it cannot be decoded
  std::uint32_t Output = 0;   // the chosen stream's number among the file's streams
  TPcmFormat Format;          // the chosen format; zeros without audio
  std::int64_t PlayTime100ns = -1;   // the chosen stream's play time; -1 when nothing says
  // The chosen stream's codec as FFmpeg names it ("mp3", "flac", "pcm_s24le"), and the bits
  // per sample it codes (0 for a lossy codec).
  std::string CodecName;
  int CodedBits = 0;
};

enum class TReadStatus { Data, End, Failed };

// A block of decoded PCM in the chosen format, whole frames, valid until the next call on the
// decoder; or the end of the data; or a failure with its reason (the source's own text where a
// read of it failed). A failure is never reported as the end.
struct TDecodedBlock {
  TReadStatus Status = TReadStatus::End;
  std::uint8_t* Data = nullptr;   // the decoder's memory
  std::uint32_t Bytes = 0;
  std::string Failure;
};

// The texts a file can carry, by what they mean.
enum class TTagKey { Artist, Title, Album, Genre, Track, Year, Copyright };

// Not for two threads at once; the decoder may read the source on threads of its own while a
// call is in progress. The source stays the caller's and must outlive the open.
class IMediaDecoder {
public:
  virtual ~IMediaDecoder() = default;
  // Opens the source from its current position, which the decoder takes as its offset 0. A
  // second open closes the first.
  virtual TOpenedMedia Open(TStream& source, const TFormatRequest& request) = 0;
  virtual TDecodedBlock Read() = 0;
  // Positions the chosen stream at a frame of the chosen format; false when it cannot.
  virtual bool Seek(std::int64_t frame) = 0;
  // The text under `key`; empty when the file has none.
  virtual std::u16string Tag(TTagKey key) const = 0;
  virtual void Close() = 0;
};

// The factory the module exports under the name in MediaDecoderSymbol: a new decoder the
// caller owns, or null without memory.
using TCreateMediaDecoder = IMediaDecoder* (*)();
inline constexpr const char* MediaDecoderSymbol = "MarvokCreateMediaDecoder";

}  // namespace marvok::media
