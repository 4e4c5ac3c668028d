/*
 * Turns MPEG audio bytes, handed over in pieces of any size, into 16-bit PCM of a fixed channel
 * count and rate. Decode passes the bytes through the parser, each whole frame it finds goes to
 * the codec, and the converted output gathers in FPcm until TakePcm hands it over. The parser and
 * codec keep state between calls, so pieces must arrive in stream order, the final one marked as
 * last.
 */
#include <memory>
#include <vector>

#include "platform/media/MpegAudioDecoder.h"
#include "platform/media/TFrameConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace marvok::media {
namespace {

// The parser cuts the byte stream into frames and the MP3 decoder decodes them, as ffmpeg
// reads the data of such a WAV file; the converter gives 16-bit PCM of the format the file's
// header states (a frame of another rate inside the data is resampled to it).
class TMpegAudioDecoder final : public IMpegAudioDecoder {
public:
  TMpegAudioDecoder(std::uint16_t channels, std::uint32_t rate) : FConverter(TPcmFormat{channels, rate, 16}) {}
  TMpegAudioDecoder(const TMpegAudioDecoder&) = delete;
  TMpegAudioDecoder& operator=(const TMpegAudioDecoder&) = delete;
  ~TMpegAudioDecoder() override {
    // These calls accept null, so an object whose Open stopped halfway is destroyed the same way.
    av_parser_close(FParser);
    avcodec_free_context(&FCodec);
    av_packet_free(&FPacket);
    av_frame_free(&FFrame);
  }

  bool Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    FParser = av_parser_init(AV_CODEC_ID_MP3);
    FCodec = codec ? avcodec_alloc_context3(codec) : nullptr;
    FPacket = av_packet_alloc();
    FFrame = av_frame_alloc();
    return FParser && FCodec && FPacket && FFrame && avcodec_open2(FCodec, codec, nullptr) >= 0;
  }

  bool Decode(const std::uint8_t* data, std::uint32_t size, bool last) override {
    // Null data with size 0 passes, so Decode(nullptr, 0, true) can end the stream. After that the
    // drained codec takes no more input.
    if ((!data && size > 0) || FDrained) return false;
    try {
      while (size > 0) {
        std::uint8_t* frame = nullptr;
        int frameSize = 0;
        const int used = av_parser_parse2(FParser, FCodec, &frame, &frameSize, data, int(size), AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0) return false;
        data += used;
        size -= std::uint32_t(used);
        // A size of 0 means the frame is still incomplete; the parser holds its start until later
        // bytes finish it.
        if (frameSize > 0) Send(frame, frameSize);
      }
      if (last) {
        std::uint8_t* frame = nullptr;
        int frameSize = 0;
        // Empty input makes the parser give up the last frame, which it holds while waiting for a
        // following header.
        av_parser_parse2(FParser, FCodec, &frame, &frameSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (frameSize > 0) Send(frame, frameSize);
        // A null packet starts draining, so Receive also gets the frames the codec still held
        // back.
        avcodec_send_packet(FCodec, nullptr);
        Receive();
        FDrained = true;
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  void TakePcm(const std::uint8_t*& pcm, std::uint32_t& bytes) override {
    // The pointer survives further Decode calls, which append to FPcm only, but not the next
    // TakePcm.
    FHanded.swap(FPcm);
    FPcm.clear();
    pcm = FHanded.data();
    bytes = std::uint32_t(FHanded.size());
  }

private:
  void Send(std::uint8_t* frame, int frameSize) {
    // The packet only borrows the parser's memory, so it must be sent before the next parse.
    FPacket->data = frame;
    FPacket->size = frameSize;
    avcodec_send_packet(FCodec, FPacket);   // a damaged frame is passed over
    Receive();
  }

  void Receive() {
    while (avcodec_receive_frame(FCodec, FFrame) == 0) {
      FConverter.AppendTo(FPcm, 0, FConverter.Convert(FFrame));
      av_frame_unref(FFrame);
    }
  }

  TFrameConverter FConverter;
  AVCodecParserContext* FParser = nullptr;
  AVCodecContext* FCodec = nullptr;
  AVPacket* FPacket = nullptr;
  AVFrame* FFrame = nullptr;
  std::vector<std::uint8_t> FPcm, FHanded;
  bool FDrained = false;
};

}  // namespace
}  // namespace marvok::media

extern "C" __attribute__((visibility("default"))) marvok::media::IMpegAudioDecoder* MarvokCreateMpegAudioDecoder(
    std::uint16_t channels, std::uint32_t sampleRate) {
  using namespace marvok::media;
  if (channels == 0 || channels > 8 || sampleRate == 0 || sampleRate > 48000) return nullptr;
  av_log_set_level(AV_LOG_QUIET);
  try {
    auto made = std::make_unique<TMpegAudioDecoder>(channels, sampleRate);
    return made->Open() ? made.release() : nullptr;   // the caller owns it
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
