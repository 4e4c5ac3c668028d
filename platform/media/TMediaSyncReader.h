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
#include <thread>
#include <vector>

#include "platform/media/TBufferPool.h"
#include "platform/media/TFrameConverter.h"
#include "platform/media/TMediaBuffer.h"
#include "platform/media/TMediaProps.h"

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

// The synchronous reader over FFmpeg. It reads the caller's IStream through a custom
// AVIOContext (never a file name), offers one output per stream of the file, and delivers
// decoded PCM of the chosen format.
//
// MP3 (and MP1/MP2) streams are decoded in segments on worker threads, several at once: each
// segment's decoder starts a few frames before the segment (whose output it drops), so that
// the bit reservoir and the overlap of the previous frame are in place and the samples equal
// those of one decoder run from the start. The segments in flight follow the cores, and their
// size the count (together about 8 MiB of output, 0.5 to 2 MiB each). A feeder thread reads
// the packets ahead and packs each segment's in one buffer, so the caller's thread only takes
// decoded segments; the output buffers come back from the caller for reuse. Other
// codecs, and machines with one core, decode in line in buffers of about 16 KiB.
//
// A failed read of the source is never taken as its end: GetNextSample then answers
// STG_E_READFAULT (NS_E_NO_MORE_SAMPLES only at the real end), and so does every call after it
// until a seek.
//
// Formats offered by an audio output, in this order: the source's own channel count and
// rate at 8 and 16 bits, and also at 24 and 32 bits once "EnableDiscreteOutput" is set.
// Its current format is the 16-bit one until SetOutputProps picks another. Other outputs
// (pictures, video, subtitles) offer no formats.
class TMediaSyncReader final : public TRefCounted<IWMSyncReader, IWMHeaderInfo> {
public:
  TMediaSyncReader();
  ~TMediaSyncReader() override;

  HRESULT QueryInterface(const GUID& iid, void** object) override;

  HRESULT OpenStream(IStream* stream) override;
  HRESULT Close() override;
  HRESULT SetRange(std::uint64_t start, std::int64_t duration) override;
  HRESULT GetNextSample(std::uint16_t streamNumber, INSSBuffer** sample, std::uint64_t* sampleTime,
                        std::uint64_t* duration, std::uint32_t* flags, std::uint32_t* outputNumber,
                        std::uint16_t* streamOfSample) override;
  HRESULT SetReadStreamSamples(std::uint16_t streamNumber, bool compressed) override;
  HRESULT GetStreamNumberForOutput(std::uint32_t output, std::uint16_t* streamNumber) override;
  HRESULT GetOutputCount(std::uint32_t* outputs) override;
  HRESULT GetOutputProps(std::uint32_t output, IWMOutputMediaProps** props) override;
  HRESULT SetOutputProps(std::uint32_t output, IWMOutputMediaProps* props) override;
  HRESULT GetOutputFormatCount(std::uint32_t output, std::uint32_t* formats) override;
  HRESULT GetOutputFormat(std::uint32_t output, std::uint32_t format, IWMOutputMediaProps** props) override;
  HRESULT SetOutputSetting(std::uint32_t output, const char16_t* name, WMT_ATTR_DATATYPE type,
                           const std::uint8_t* value, std::uint16_t length) override;

  HRESULT GetAttributeByName(std::uint16_t* streamNumber, const char16_t* name, WMT_ATTR_DATATYPE* type,
                             std::uint8_t* value, std::uint16_t* length) override;

private:
  struct TOutput {
    int StreamIndex = -1;
    GUID MajorType{};
    TPcmFormat Source;    // channels and rate of the decoded stream; 0 when unusable
    TPcmFormat Current;
    bool Discrete = false;
    std::uint32_t SpeakerConfig = 0;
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

  std::vector<TPcmFormat> FormatsOf(const TOutput& output) const;
  const TOutput* OutputFor(std::uint16_t streamNumber) const;
  bool PacketsEncrypted(int streamIndex);
  int ReadNext(AVPacket* packet);   // the kept packets first, then the demuxer's
  bool StartDecoding(std::uint32_t output);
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
  std::int64_t SeekLeadFrames(const TOutput& output) const;

  TComPtr<IStream> FSource;
  std::int64_t FBase = 0;   // the source position OpenStream found, taken as offset 0
  std::unique_ptr<TFfmpeg> FAv;
  std::vector<TOutput> FOutputs;
  int FSelected = -1;        // the output last given props, or -1
  int FDecoding = -1;        // the output whose decoder is open, or -1
  bool FDemuxEnded = false;
  bool FDecoderEnded = false;
  bool FNeedTimestamp = false;        // after a seek, place the next frame by its timestamp
  std::int64_t FPosition = 0;         // output frame index of the next frame to deliver
  std::int64_t FDropUntil = 0;        // frames before this index are decoded but dropped
  std::int64_t FEndPosition = -1;     // from SetRange with a duration; -1: to the end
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
  // A read of the source failed (set by whichever thread read): the data fail from there on
  // instead of ending, until a seek or a new open reads them afresh.
  std::atomic<bool> FReadFailed{false};
};

}  // namespace marvok::media
