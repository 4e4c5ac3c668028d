/*
 * Writes interleaved PCM to the sound server through PulseAudio's blocking simple API. Opening
 * fixes the frame size and the piece size from the format, and both hold until the next open. The
 * stream pointer is the state that the other calls look at: while it is null, writing fails and
 * draining and flushing do nothing.
 */
#include "platform/sound/TPulseSink.h"

#include <algorithm>

#include <pulse/error.h>
#include <pulse/simple.h>

namespace marvok {
namespace {

bool SampleFormatFor(int bitsPerSample, pa_sample_format_t& format) {
  switch (bitsPerSample) {
    case 8: format = PA_SAMPLE_U8; return true;
    case 16: format = PA_SAMPLE_S16LE; return true;
    case 24: format = PA_SAMPLE_S24LE; return true;
    case 32: format = PA_SAMPLE_S32LE; return true;
    default: return false;
  }
}

}  // namespace

TPulseSink::TPulseSink() = default;
TPulseSink::~TPulseSink() { Close(); }

bool TPulseSink::Open(int bitsPerSample, int channels, int sampleRate) {
  // The old stream goes first, so an open that fails leaves the sink closed and not on the earlier
  // format.
  Close();
  pa_sample_spec format{};
  if (!SampleFormatFor(bitsPerSample, format.format) || channels <= 0 || sampleRate <= 0)
    return false;
  format.channels = std::uint8_t(channels);
  format.rate = std::uint32_t(sampleRate);
  if (!pa_sample_spec_valid(&format))
    return false;

  FFrameBytes = pa_frame_size(&format);
  // A fiftieth of a second in whole frames: 44100 Hz in 16-bit stereo gives 882 frames of 4 bytes,
  // 3528. Below 50 Hz the division gives 0, and the floor of one frame keeps a caller's loop
  // moving.
  FPieceBytes = FFrameBytes * std::max<std::size_t>(1, format.rate / 50);
  FPartial.clear();
  // A short server buffer (about 100 ms) keeps a stop prompt.
  pa_buffer_attr attributes;
  attributes.maxlength = std::uint32_t(-1);
  // At 44100 Hz in 16-bit stereo this is 17640 bytes; the fields set to -1 are left to the server.
  attributes.tlength = std::uint32_t(pa_usec_to_bytes(100000, &format));
  attributes.prebuf = std::uint32_t(-1);
  attributes.minreq = std::uint32_t(-1);
  attributes.fragsize = std::uint32_t(-1);

  int error = 0;
  FStream = pa_simple_new(nullptr, "Marvok", PA_STREAM_PLAYBACK, nullptr, "sound", &format,
                          nullptr, &attributes, &error);
  return FStream != nullptr;
}

bool TPulseSink::Write(const std::uint8_t* data, std::size_t bytes) {
  if (!FStream)
    return false;
  int error = 0;
  // The server takes whole frames only.
  while (!FPartial.empty() && bytes > 0) {
    FPartial.push_back(*data++);
    --bytes;
    if (FPartial.size() == FFrameBytes) {
      if (pa_simple_write(FStream, FPartial.data(), FPartial.size(), &error) != 0)
        return false;
      FPartial.clear();
    }
  }
  const std::size_t whole = bytes - bytes % FFrameBytes;
  if (whole > 0 && pa_simple_write(FStream, data, whole, &error) != 0)
    return false;
  FPartial.assign(data + whole, data + bytes);
  return true;
}

void TPulseSink::Drain() {
  int error = 0;
  if (FStream)
    pa_simple_drain(FStream, &error);
}

void TPulseSink::Flush() {
  int error = 0;
  if (FStream)
    pa_simple_flush(FStream, &error);
}

void TPulseSink::Close() {
  if (FStream)
    pa_simple_free(FStream);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  FStream = nullptr;
}

}  // namespace marvok
