#pragma once
// The second entry point of the media decoder module: MPEG audio frames given as bytes, with
// no container around them (the data chunk of a WAV file whose format tag is 0x55). The
// module finds the frames with its parser and decodes them with its MP3 decoder; nothing
// guesses a container. Plain C++ types only, like the decoder interface.
#include <cstdint>

namespace marvok::media {

class IMpegAudioDecoder {
public:
  virtual ~IMpegAudioDecoder() = default;
  // Decodes `size` bytes, any cut of the stream; `last` also drains what the parser and the
  // decoder still hold. Damaged frames are passed over, as the MP3 reader does. The PCM made
  // (16-bit, interleaved, at the channels and rate given at creation) waits for TakePcm.
  // False when the decoder failed, or was called again after the last bytes.
  virtual bool Decode(const std::uint8_t* data, std::uint32_t size, bool last) = 0;
  // The PCM decoded since the last call; valid until the next Decode.
  virtual void TakePcm(const std::uint8_t*& pcm, std::uint32_t& bytes) = 0;
};

// The factory the module exports under the name "MarvokCreateMpegAudioDecoder": a decoder the
// caller owns, or null for a format it does not decode (0 or more than 8 channels, a rate of 0
// or above 48000 Hz) or without memory.
using TCreateMpegAudioDecoder = IMpegAudioDecoder* (*)(std::uint16_t channels, std::uint32_t sampleRate);

}  // namespace marvok::media
