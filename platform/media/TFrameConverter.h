#pragma once
#include <cstdint>
#include <vector>

#include "platform/media/MediaDecoder.h"

struct AVFrame;
struct SwrContext;

namespace marvok::media {

// Turns decoded frames (any sample format, planar or not) into interleaved PCM of one
// format: 8-bit unsigned, 16- or 32-bit signed, or 24-bit packed.
class TFrameConverter {
public:
  explicit TFrameConverter(TPcmFormat format) : FFormat(format) {}
  ~TFrameConverter();
  TFrameConverter(const TFrameConverter&) = delete;
  TFrameConverter& operator=(const TFrameConverter&) = delete;

  // Converts one frame; returns the frames produced (0 on failure), held until the next call.
  std::int64_t Convert(const AVFrame* frame);
  // Appends produced frames [first, last) to `data`.
  void AppendTo(std::vector<std::uint8_t>& data, std::int64_t first, std::int64_t last) const;
  std::size_t FrameBytes() const { return std::size_t(FFormat.Channels) * (FFormat.BitsPerSample / 8); }
  void Reset();   // forget the input layout: the next frame rebuilds the resampler
  // At the end of the data: the frames a resampler still holds, as Convert gives them; then Reset.
  std::int64_t Flush();

private:
  bool Prepare(const AVFrame* frame);

  TPcmFormat FFormat;
  SwrContext* FSwr = nullptr;
  int FInRate = 0;
  int FInFormat = -1;
  int FInChannels = 0;
  std::uint64_t FInMask = 0;
  std::vector<std::uint8_t> FScratch;   // converted samples; 24 bits sit in 32-bit slots here
};

}  // namespace marvok::media
