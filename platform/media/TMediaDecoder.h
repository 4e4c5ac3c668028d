#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/FormatChoice.h"
#include "platform/media/MediaDecoder.h"
#include "platform/media/TBufferPool.h"
#include "platform/media/TFrameConverter.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace marvok::media {

// A piece of a decoded segment: PCM converted by the worker, or a decoded frame whose
// conversion resamples. A resampler carries state from frame to frame, so those frames are
// converted by the reader, in order, as an in-line decode would.
struct TDecodedPiece {
  std::vector<std::uint8_t> Bytes;
  std::shared_ptr<AVFrame> Frame;
};

// A decoded segment: its pieces in order and the output frame index of its first frame, when
// the frame carried a time.
struct TDecodedSegment {
  std::vector<TDecodedPiece> Pieces;
  std::optional<std::int64_t> First;
};

struct TPackedPackets;

// The decoder over FFmpeg. It reads the caller's stream through a custom AVIOContext (never a
// file name), chooses one stream of the file and a PCM format by the request (FormatChoice.h),
// and delivers decoded PCM of that format.
//
// MP3 (and MP1/MP2) streams are decoded in segments on worker threads, several at once: each
// segment's decoder starts a few frames before the segment (whose output it drops), so that
// the bit reservoir and the overlap of the previous frame are in place and the samples equal
// those of one decoder run from the start. The segments in flight follow the cores, and their
// size the count (together about 8 MiB of output, 0.5 to 2 MiB each). A feeder thread reads
// the packets ahead and packs each segment's in one buffer, so the caller's thread only takes
// decoded segments; the output buffers come back from the caller for reuse. Other
// codecs, and machines with one core, decode in line in blocks of about 16 KiB.
//
// A failed read of the source is never taken as its end: Read then fails with the source's
// text, and so does every Read after it until a seek.
//
// Formats offered by a sound stream, in this order: the source's own channel count and rate
// at 8 and 16 bits, and also at 24 and 32 bits with high precision; its current format is the
// 16-bit one. Other streams (pictures, video, subtitles) offer none.
class TMediaDecoder final : public IMediaDecoder {
public:
  TMediaDecoder();
  ~TMediaDecoder() override;
  TMediaDecoder(const TMediaDecoder&) = delete;
  TMediaDecoder& operator=(const TMediaDecoder&) = delete;

  TOpenedMedia Open(TStream& source, const TFormatRequest& request) override;
  TDecodedBlock Read() override;
  bool Seek(std::int64_t frame) override;
  std::u16string Tag(TTagKey key) const override;
  void Close() override;

private:
  struct TOutput {
    int StreamIndex = -1;
    bool Audio = false;
    TPcmFormat Source;    // channels and rate of the decoded stream at 16 bits; 0 when unusable
    bool Encrypted = false;
  };
  struct TFfmpeg;   // the FFmpeg objects, freed in one place
  struct TFeed {     // what the feeder thread needs to cut segments
    std::size_t InFlight = 2;
    std::size_t PerSegment = 64;   // packets
    int StreamIndex = -1;
    const AVCodecParameters* Parameters = nullptr;   // the stream's, which only the feeder's demuxing changes
    int TimeBaseNum = 1, TimeBaseDen = 1;
    std::int64_t StartTime = 0;
    TPcmFormat Format;
  };

  static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t SeekStream(void* opaque, std::int64_t offset, int whence);
  void NoteReadFailure(const char* text);
  TDecodedBlock Failure(std::string text) const;
  TDecodedBlock ReadFault() const;   // the failure of the source's first failed read
  void GiveBackBlock();

  bool OpenSource(TStream& source);
  std::vector<TStreamOffer> Offers(bool highPrecision) const;
  const TOutput& Chosen() const { return FOutputs[std::size_t(FChosen)]; }
  bool PacketsEncrypted(int streamIndex);
  int ReadNext(AVPacket* packet);   // the kept packets first, then the demuxer's
  bool StartDecoding();
  bool DecodeFrame();    // leaves the next decoded frame in FFrame; false at the end
  void DeliverFrame(std::vector<std::uint8_t>& data);
  void DeliverTail(std::vector<std::uint8_t>& data);
  void Keep(std::vector<std::uint8_t>& data, std::int64_t position, std::int64_t frames);
  void KeepBytes(std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& bytes, std::int64_t position);
  bool NextSegment(std::vector<std::uint8_t>& data);
  void FeedSegments(TFeed feed);
  void StartFeeding();
  void DropSegments();
  static std::size_t SegmentsInFlight();
  std::int64_t StreamDuration100ns() const;
  std::int64_t SeekLeadFrames() const;

  TStream* FSource = nullptr;
  std::int64_t FBase = 0;   // the source position Open found, taken as offset 0
  std::unique_ptr<TFfmpeg> FAv;
  std::vector<TOutput> FOutputs;
  int FChosen = -1;          // the output chosen at open, or -1
  TPcmFormat FFormat;        // its chosen format
  bool FDecoding = false;    // the chosen output's decoder is open
  bool FDemuxEnded = false;
  bool FDecoderEnded = false;
  bool FNeedTimestamp = false;        // after a seek, place the next frame by its timestamp
  std::int64_t FPosition = 0;         // output frame index of the next frame to deliver
  std::int64_t FDropUntil = 0;        // frames before this index are decoded but dropped
  std::unique_ptr<TFrameConverter> FConverter;   // in-line decoding
  bool FSegmented = false;                        // decoding in segments on worker threads
  std::deque<std::future<TDecodedSegment>> FSegments;    // in output order; under FSegmentsLock
  std::thread FFeeder;                     // reads segments ahead while FSegmented
  std::mutex FSegmentsLock;
  std::condition_variable FSegmentsChanged;
  bool FStopFeeding = false;               // under FSegmentsLock, as the two below
  bool FFeedEnded = false;
  std::exception_ptr FFeedFailure;
  std::unique_ptr<TPackedPackets> FLeadPackets;   // the last packets of the previous segment
  std::shared_ptr<TBufferPool> FBuffers;          // decoded segments' memory, for reuse
  std::deque<std::shared_ptr<AVPacket>> FPending;        // read ahead, not yet decoded
  bool FResampledLast = false;   // the last piece delivered went through the reader's resampler
  std::vector<std::uint8_t> FBlock;   // what the last Read handed out
  // A read of the source failed (set by whichever thread read): the data fail from there on
  // instead of ending, until a seek or a new open reads them afresh. The text is the first
  // failure's since the open.
  std::atomic<bool> FReadFailed{false};
  mutable std::mutex FFailureLock;
  std::string FReadFailure;
};

}  // namespace marvok::media
