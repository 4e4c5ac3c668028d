#include "platform/media/TMediaDecoder.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/encryption_info.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace marvok::media {

namespace {

constexpr int IoBufferSize = 64 * 1024;
constexpr std::size_t TargetBufferBytes = 16384;
constexpr std::int64_t HundredNsPerSecond = 10'000'000;
// Segments in flight, and the bytes of decoded output they may hold together: enough to keep
// the workers ahead of the caller, little enough that the peak stays near what a plain
// decoder needs. Fewer cores get fewer, larger segments (less priming per byte).
constexpr std::size_t MaxSegmentsInFlight = 9;
constexpr std::size_t InFlightBytes = 8 << 20;
constexpr std::size_t MinSegmentBytes = 512 << 10;
constexpr std::size_t MaxSegmentBytes = 2 << 20;
// A seek starts this much before its target: the first MP3 frames after a jump decode
// silent for want of the bit reservoir, and up to five short frames can feed one.
constexpr double SeekLeadSeconds = 0.2;

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
      len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      cp = c & (0x3F >> (len - 1));
      bool ok = i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        ok = (cc >> 6) == 0x2;
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (!ok) { cp = 0xFFFD; len = 1; }
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp > 0xFFFF ? 0xFFFD : cp));
    }
    i += len;
  }
  return out;
}

// The tag names FFmpeg gives the file's fields, per key; the first one found is taken.
std::vector<const char*> FfmpegTagNames(TTagKey key) {
  switch (key) {
    case TTagKey::Artist: return {"artist"};
    case TTagKey::Title: return {"title"};
    case TTagKey::Album: return {"album"};
    case TTagKey::Genre: return {"genre"};
    case TTagKey::Track: return {"track"};
    case TTagKey::Year: return {"date", "year"};
    case TTagKey::Copyright: return {"copyright"};
  }
  return {};
}

// The cores this process may run on (a container or taskset may allow fewer than exist).
std::size_t UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::size_t(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool IsEncrypted(const AVStream* st) {
  if (av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr)) return true;
  const std::uint32_t tag = st->codecpar->codec_tag;
  return tag == MKTAG('e', 'n', 'c', 'a') || tag == MKTAG('e', 'n', 'c', 'v') ||
         tag == MKTAG('d', 'r', 'm', 's');
}

// The sample rate an MPEG audio frame's header states; 0 when it is not such a header.
int MpegAudioRate(const std::uint8_t* h, int size) {
  if (!h || size < 4) return 0;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;   // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int index = (h[2] >> 2) & 3;
  if (version == 1 || index == 3) return 0;
  static constexpr int Mpeg1Rates[] = {44100, 48000, 32000};
  return Mpeg1Rates[index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
}

bool IsMpegAudio(AVCodecID id) { return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1; }

}  // namespace

struct TMediaDecoder::TFfmpeg {
  AVIOContext* Io = nullptr;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;   // in-line decoding only
  AVPacket* Packet = av_packet_alloc();
  AVFrame* Frame = av_frame_alloc();

  ~TFfmpeg() {
    avcodec_free_context(&Codec);
    avformat_close_input(&Format);
    if (Io) av_freep(&Io->buffer);
    avio_context_free(&Io);
    av_packet_free(&Packet);
    av_frame_free(&Frame);
  }
};

namespace {

using TPacket = std::shared_ptr<AVPacket>;

TPacket MakePacket() {
  return TPacket(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
}

}  // namespace

// One packet of a packed run: where its payload lies, and the fields a decoder reads. A
// packet with side data (the encoder delay on the first frame, the padding on the last) is
// kept whole.
struct TPackedPacket {
  std::size_t Offset = 0;
  int Size = 0;
  std::int64_t Pts = AV_NOPTS_VALUE;
  std::int64_t Dts = AV_NOPTS_VALUE;
  std::int64_t Duration = 0;
  std::int64_t Pos = -1;
  int Flags = 0;
  AVRational TimeBase{0, 1};
  TPacket Whole;
};

// A run of packets whose payloads sit side by side in one buffer, each followed by the zeroed
// padding a decoder may read into: a segment's packets cost the reader a few allocations
// instead of one or two per frame, and the demuxer's own packet memory is reused at once.
struct TPackedPackets {
  std::vector<std::uint8_t> Bytes;
  std::vector<TPackedPacket> Packets;

  // Takes the packet's content (leaving `p` blank): copied, or kept whole with side data.
  void Append(AVPacket& p) {
    TPackedPacket info{Bytes.size(), p.size, p.pts, p.dts, p.duration, p.pos, p.flags, p.time_base, nullptr};
    if (p.side_data_elems > 0 || !p.data) {
      info.Whole = MakePacket();
      if (!info.Whole) {
        av_packet_unref(&p);
        throw std::bad_alloc();
      }
      av_packet_move_ref(info.Whole.get(), &p);
    } else {
      Bytes.insert(Bytes.end(), p.data, p.data + p.size);
      Bytes.insert(Bytes.end(), AV_INPUT_BUFFER_PADDING_SIZE, 0);
      av_packet_unref(&p);
    }
    Packets.push_back(std::move(info));
  }

  void AppendCopy(const TPackedPackets& from, std::size_t index) {
    TPackedPacket info = from.Packets[index];
    if (!info.Whole) {
      info.Offset = Bytes.size();
      const auto* begin = from.Bytes.data() + from.Packets[index].Offset;
      Bytes.insert(Bytes.end(), begin, begin + info.Size + AV_INPUT_BUFFER_PADDING_SIZE);
    }
    Packets.push_back(std::move(info));
  }

  // The packet to send for Packets[index]: `shell` made to point at the payload (the decoder
  // copies what it keeps), or the whole packet.
  const AVPacket* Packet(std::size_t index, AVPacket& shell) const {
    const TPackedPacket& info = Packets[index];
    if (info.Whole) return info.Whole.get();
    av_packet_unref(&shell);
    shell.data = const_cast<std::uint8_t*>(Bytes.data() + info.Offset);
    shell.size = info.Size;
    shell.pts = info.Pts;
    shell.dts = info.Dts;
    shell.duration = info.Duration;
    shell.pos = info.Pos;
    shell.flags = info.Flags;
    shell.time_base = info.TimeBase;
    return &shell;
  }
};

namespace {

// What a worker needs to decode one segment; nothing in it is shared with the reader but the
// pool the output buffers come from.
struct TSegmentJob {
  TPackedPackets Packets;
  std::size_t Lead = 0;                  // packets decoded only to prime the decoder
  std::int64_t DropBefore = AV_NOPTS_VALUE;   // the first own packet's time
  bool Flush = false;                    // the last segment: drain the decoder
  std::shared_ptr<AVCodecParameters> Parameters;
  AVRational TimeBase{1, 1};
  std::int64_t StartTime = 0;
  TPcmFormat Format;
  std::shared_ptr<TBufferPool> Pool;
};

}  // namespace

// Runs on a worker thread.
static TDecodedSegment DecodeSegment(TSegmentJob job) {
  TDecodedSegment segment;
  const AVCodec* codec = avcodec_find_decoder(job.Parameters->codec_id);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(
      codec ? avcodec_alloc_context3(codec) : nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  const TPacket shell = MakePacket();
  if (!ctx || !frame || !shell || avcodec_parameters_to_context(ctx.get(), job.Parameters.get()) < 0)
    return segment;
  ctx->pkt_timebase = job.TimeBase;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return segment;
  TFrameConverter converter(job.Format);
  const std::size_t packets = job.Packets.Packets.size();
  const std::int64_t frameSize = job.Parameters->frame_size > 0 ? job.Parameters->frame_size : 1152;
  const std::size_t expected = std::size_t(std::int64_t(packets - job.Lead + 1) * frameSize) *
                               converter.FrameBytes();
  std::size_t index = 0;
  auto keep = [&](AVFrame* f) {
    if (!segment.First && f->best_effort_timestamp != AV_NOPTS_VALUE)
      segment.First = av_rescale_q(f->best_effort_timestamp - job.StartTime, job.TimeBase,
                                   AVRational{1, int(job.Format.SampleRate)});
    if (f->sample_rate != int(job.Format.SampleRate)) {
      std::shared_ptr<AVFrame> held(av_frame_clone(f), [](AVFrame* p) { av_frame_free(&p); });
      if (held) segment.Pieces.push_back({{}, std::move(held)});
      return;
    }
    if (segment.Pieces.empty() || segment.Pieces.back().Frame) {
      segment.Pieces.emplace_back();
      // One buffer of about the segment's size, reused from segments already read: growing
      // by doubling, or fresh memory each time, would copy and fault in pages over and over.
      segment.Pieces.back().Bytes = job.Pool->Take(expected);
    }
    converter.AppendTo(segment.Pieces.back().Bytes, 0, converter.Convert(f));
  };
  auto take = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      const bool priming = job.DropBefore != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE ? pts < job.DropBefore
                                                                                     : index < job.Lead;
      ++index;
      if (!priming) keep(frame.get());
      av_frame_unref(frame.get());
    }
  };
  for (std::size_t i = 0; i < packets; ++i) {
    avcodec_send_packet(ctx.get(), job.Packets.Packet(i, *shell));   // a damaged frame is passed over
    take();
  }
  if (job.Flush) {
    avcodec_send_packet(ctx.get(), nullptr);
    take();
  }
  return segment;
}

TMediaDecoder::TMediaDecoder()
    : FLeadPackets(std::make_unique<TPackedPackets>()),
      FBuffers(std::make_shared<TBufferPool>(MaxSegmentsInFlight + 2)) {}
TMediaDecoder::~TMediaDecoder() { Close(); }

// A stream failure never crosses FFmpeg as an exception. Nothing read is the end of the
// stream; a read that raised is a failed read, kept so that the data fail instead of ending
// where it happened.
int TMediaDecoder::ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<TMediaDecoder*>(opaque);
  std::int64_t read = 0;
  try {
    read = self->FSource->Read(buffer, size);
  } catch (const std::exception& e) {
    self->NoteReadFailure(e.what());
    return AVERROR(EIO);
  } catch (...) {
    self->NoteReadFailure("");
    return AVERROR(EIO);
  }
  if (read > 0) return int(std::min<std::int64_t>(read, size));
  return AVERROR_EOF;
}

void TMediaDecoder::NoteReadFailure(const char* text) {
  {
    std::lock_guard lock(FFailureLock);
    if (FReadFailure.empty()) FReadFailure = *text ? text : "the read failed";
  }
  FReadFailed = true;
}

TDecodedBlock TMediaDecoder::Failure(std::string text) const {
  TDecodedBlock block;
  block.Status = TReadStatus::Failed;
  block.Failure = std::move(text);
  return block;
}

TDecodedBlock TMediaDecoder::ReadFault() const {
  std::lock_guard lock(FFailureLock);
  return Failure(FReadFailure);
}

// The whole 64-bit offset is used: cutting it to 32 bits would send a seek past 2 GiB elsewhere.
std::int64_t TMediaDecoder::SeekStream(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<TMediaDecoder*>(opaque);
  TStream& source = *self->FSource;
  try {
    if (whence & AVSEEK_SIZE) return source.Size() - self->FBase;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: return source.Seek(self->FBase + offset, TSeekOrigin::soBeginning) - self->FBase;
      case SEEK_CUR: return source.Seek(offset, TSeekOrigin::soCurrent) - self->FBase;
      case SEEK_END: return source.Seek(offset, TSeekOrigin::soEnd) - self->FBase;
      default: return -1;
    }
  } catch (...) {
    return -1;
  }
}

TOpenedMedia TMediaDecoder::Open(TStream& source, const TFormatRequest& request) {
  Close();
  TOpenedMedia opened;
  if (!OpenSource(source)) {
    std::lock_guard lock(FFailureLock);
    if (FReadFailed) opened.ReadFailure = FReadFailure;
    return opened;
  }
  opened.Opened = true;
  const TFormatChoice choice = ChooseFormat(Offers(request.HighPrecision), request.Channels);
  if (!choice.HasAudio) return opened;
  FChosen = int(choice.Output);
  FFormat = choice.Format;
  opened.HasAudio = true;
  opened.Output = choice.Output;
  opened.Format = choice.Format;
  TOutput& chosen = FOutputs[choice.Output];
  if (!chosen.Encrypted) chosen.Encrypted = PacketsEncrypted(chosen.StreamIndex);
  opened.Protected = chosen.Encrypted;
  opened.PlayTime100ns = StreamDuration100ns();
  const AVCodecParameters* p = FAv->Format->streams[chosen.StreamIndex]->codecpar;
  opened.CodecName = avcodec_get_name(p->codec_id);
  const int bits = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : av_get_bits_per_sample(p->codec_id);
  opened.CodedBits = std::max(bits, 0);
  return opened;
}

// The demuxer over the source, and one output per stream of the file; false when the source
// does not read as a media file, with nothing kept.
bool TMediaDecoder::OpenSource(TStream& source) {
  FSource = &source;
  try {
    FBase = source.Position();
  } catch (...) {
    FBase = 0;
  }
  auto av = std::make_unique<TFfmpeg>();
  auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(IoBufferSize));
  av->Io = ioBuffer ? avio_alloc_context(ioBuffer, IoBufferSize, 0, this, &ReadPacket, nullptr, &SeekStream)
                    : nullptr;
  if (!av->Io) av_free(ioBuffer);
  av->Format = av->Io ? avformat_alloc_context() : nullptr;
  if (!av->Format || !av->Packet || !av->Frame) {
    FSource = nullptr;
    return false;
  }
  av->Format->pb = av->Io;
  av->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The file is read through the caller's stream only. A file whose text names other sources
  // (a session description, a playlist) must not make the demuxer open any of them, nor listen
  // on the network: an empty list allows no protocol at all.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "", 0);
  const int opened = avformat_open_input(&av->Format, nullptr, nullptr, &options);
  av_dict_free(&options);
  // A read that failed while the demuxer probed fails the open, even where the demuxer went on
  // with what it had: its streams and lengths would be those of the part before the failure.
  if (opened < 0 || avformat_find_stream_info(av->Format, nullptr) < 0 || FReadFailed) {
    av.reset();
    FSource = nullptr;
    return false;
  }
  for (unsigned i = 0; i < av->Format->nb_streams; ++i) {
    const AVStream* st = av->Format->streams[i];
    TOutput output;
    output.StreamIndex = int(i);
    output.Encrypted = IsEncrypted(st);
    output.Audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    const int channels = st->codecpar->ch_layout.nb_channels;
    const int rate = st->codecpar->sample_rate;
    if (output.Audio && channels > 0 && channels <= 0xFFFF && rate > 0 && avcodec_find_decoder(st->codecpar->codec_id))
      output.Source = {std::uint16_t(channels), std::uint32_t(rate), 16};
    FOutputs.push_back(output);
  }
  FAv = std::move(av);
  return true;
}

void TMediaDecoder::Close() {
  DropSegments();
  GiveBackBlock();
  FReadFailed = false;
  {
    std::lock_guard lock(FFailureLock);
    FReadFailure.clear();
  }
  FPending.clear();
  FConverter.reset();
  FAv.reset();
  FOutputs.clear();
  FChosen = -1;
  FFormat = {};
  FDecoding = FDemuxEnded = FDecoderEnded = FNeedTimestamp = false;
  FPosition = FDropUntil = 0;
  FSource = nullptr;
}

// The block handed out last goes back to the pool it came from, for the next segments.
void TMediaDecoder::GiveBackBlock() {
  if (FSegmented) FBuffers->Give(std::move(FBlock));
  FBlock.clear();
}

// What each stream offers (see the class): a stream no decoder reads offers nothing.
std::vector<TStreamOffer> TMediaDecoder::Offers(bool highPrecision) const {
  std::vector<TStreamOffer> offers;
  for (const TOutput& o : FOutputs) {
    TStreamOffer offer;
    offer.Audio = o.Audio;
    offer.Current = o.Source;
    if (o.Source.Channels != 0)
      for (std::uint16_t bits : {8, 16, 24, 32}) {
        if (bits > 16 && !highPrecision) break;
        offer.Formats.push_back({o.Source.Channels, o.Source.SampleRate, bits});
      }
    offers.push_back(std::move(offer));
  }
  return offers;
}

// MP4 demuxers mark the packets of an encrypted track (they cannot decrypt without a key):
// look at the track's first packet. The packets read meanwhile are kept for decoding.
bool TMediaDecoder::PacketsEncrypted(int streamIndex) {
  if (!std::string_view(FAv->Format->iformat->name).starts_with("mov")) return false;
  for (int i = 0; i < 256; ++i) {
    auto packet = std::shared_ptr<AVPacket>(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet || av_read_frame(FAv->Format, packet.get()) < 0) return false;
    FPending.push_back(packet);
    if (packet->stream_index == streamIndex)
      return av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr;
  }
  return false;
}

int TMediaDecoder::ReadNext(AVPacket* packet) {
  if (FPending.empty()) return av_read_frame(FAv->Format, packet);
  av_packet_move_ref(packet, FPending.front().get());
  FPending.pop_front();
  return 0;
}

bool TMediaDecoder::StartDecoding() {
  DropSegments();
  avcodec_free_context(&FAv->Codec);
  FDecoding = false;
  const TOutput& o = Chosen();
  AVStream* st = FAv->Format->streams[o.StreamIndex];
  for (unsigned i = 0; i < FAv->Format->nb_streams; ++i)   // the demuxer skips the others
    FAv->Format->streams[i]->discard = int(i) == o.StreamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  FConverter = std::make_unique<TFrameConverter>(FFormat);
  FResampledLast = false;
  const AVCodecID id = st->codecpar->codec_id;
  FSegmented = IsMpegAudio(id) && UsableCores() > 1;
  if (!FSegmented) {
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    FAv->Codec = ctx;
    if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0) return false;
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return false;
  }
  FDecoding = true;
  FDecoderEnded = false;
  return true;
}

bool TMediaDecoder::DecodeFrame() {
  TFfmpeg& av = *FAv;
  const int wanted = Chosen().StreamIndex;
  while (!FDecoderEnded) {
    const int received = avcodec_receive_frame(av.Codec, av.Frame);
    if (received == 0) return true;
    if (received == AVERROR_EOF) {
      FDecoderEnded = true;
      break;
    }
    if (received != AVERROR(EAGAIN)) return false;
    if (FDemuxEnded) {   // drained: the decoder has given all it had
      FDecoderEnded = true;
      break;
    }
    const int read = ReadNext(av.Packet);
    if (read < 0 && FReadFailed) return false;   // not the end: nothing is flushed as if it were
    if (read < 0) {
      FDemuxEnded = true;
      avcodec_send_packet(av.Codec, nullptr);   // flush what the decoder holds
      continue;
    }
    if (av.Packet->stream_index == wanted) {
      // The decoder labels a frame with the rate of the one decoded before it (as in ffmpeg's
      // own decode, where a new part's first frame keeps the old rate). After a seek in joined
      // files of different rates that may be another part's: the first frame takes its own.
      if (FNeedTimestamp && IsMpegAudio(av.Codec->codec_id))
        if (const int rate = MpegAudioRate(av.Packet->data, av.Packet->size)) av.Codec->sample_rate = rate;
      // A damaged frame is passed over; the stream goes on with the next one.
      avcodec_send_packet(av.Codec, av.Packet);
    }
    av_packet_unref(av.Packet);
  }
  return false;
}

// Appends the frames of a converted block at `position` from the seek target on.
void TMediaDecoder::Keep(std::vector<std::uint8_t>& data, std::int64_t position, std::int64_t frames) {
  const std::int64_t first = std::clamp<std::int64_t>(FDropUntil - position, 0, frames);
  FConverter->AppendTo(data, first, frames);
}

void TMediaDecoder::DeliverFrame(std::vector<std::uint8_t>& data) {
  const AVFrame* f = FAv->Frame;
  const AVStream* st = FAv->Format->streams[Chosen().StreamIndex];
  if (FNeedTimestamp) {
    FNeedTimestamp = false;
    const std::int64_t pts = f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
      const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
      FPosition = av_rescale_q(pts - start, st->time_base, AVRational{1, int(FFormat.SampleRate)});
    }
  }
  const std::int64_t frames = FConverter->Convert(f);
  Keep(data, FPosition, frames);
  FPosition += frames;
}

std::size_t TMediaDecoder::SegmentsInFlight() {
  return std::clamp<std::size_t>(UsableCores() + 1, 2, MaxSegmentsInFlight);
}

// At the end of the data, what the resampler still holds: the sound of the last resampled
// frames, which it gives out only after a delay.
void TMediaDecoder::DeliverTail(std::vector<std::uint8_t>& data) {
  const std::int64_t frames = FConverter->Flush();
  Keep(data, FPosition, frames);
  FPosition += frames;
}

// The feeder thread: reads the next segments' packets and hands them to workers, so that as
// many segments as there are cores are being decoded while the caller takes the decoded ones.
// Reading the packets is a good part of the work, and here it is off the caller's thread.
// It alone touches the demuxer, the kept packets and the lead until it is stopped.
void TMediaDecoder::FeedSegments(TFeed feed) {
  constexpr std::size_t LeadPackets = 16;   // bit reservoir and overlap of the frames before
  try {
    for (;;) {
      {
        std::unique_lock lock(FSegmentsLock);
        FSegmentsChanged.wait(lock, [&] { return FStopFeeding || FSegments.size() < feed.InFlight; });
        if (FStopFeeding) return;
      }
      if (FDemuxEnded) break;
      TSegmentJob job;
      const TPackedPackets& before = *FLeadPackets;
      job.Packets.Bytes.reserve(before.Bytes.size() + feed.PerSegment * 512);
      job.Packets.Packets.reserve(before.Packets.size() + feed.PerSegment);
      for (std::size_t i = 0; i < before.Packets.size(); ++i) job.Packets.AppendCopy(before, i);
      job.Lead = job.Packets.Packets.size();
      AVPacket* packet = FAv->Packet;
      while (job.Packets.Packets.size() - job.Lead < feed.PerSegment) {
        if (ReadNext(packet) < 0) {
          FDemuxEnded = true;
          break;
        }
        if (packet->stream_index == feed.StreamIndex)
          job.Packets.Append(*packet);
        else
          av_packet_unref(packet);
      }
      // After a failed read the segment is cut short, not the end: it is dropped, and the
      // caller finds the failure once the segments before it are taken.
      if (FReadFailed) break;
      const std::size_t count = job.Packets.Packets.size();
      if (count == job.Lead) break;
      job.DropBefore = job.Lead > 0 ? job.Packets.Packets[job.Lead].Pts : AV_NOPTS_VALUE;
      job.Flush = FDemuxEnded;
      job.Parameters = std::shared_ptr<AVCodecParameters>(avcodec_parameters_alloc(),
                                                          [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
      if (!job.Parameters || avcodec_parameters_copy(job.Parameters.get(), feed.Parameters) < 0) break;
      // The stream's parameters follow the demuxer, which has read to the segment's end by now:
      // in joined files of different rates they may be those of a later part. The decoder labels
      // its first frame with the rate it was opened with, so open it with the first packet's own.
      const TPackedPacket& first = job.Packets.Packets.front();
      const std::uint8_t* header = first.Whole ? first.Whole->data : job.Packets.Bytes.data() + first.Offset;
      if (const int rate = MpegAudioRate(header, first.Size)) job.Parameters->sample_rate = rate;
      job.TimeBase = AVRational{feed.TimeBaseNum, feed.TimeBaseDen};
      job.StartTime = feed.StartTime;
      job.Format = feed.Format;
      job.Pool = FBuffers;
      auto lead = std::make_unique<TPackedPackets>();
      for (std::size_t i = count - std::min(LeadPackets, count); i < count; ++i) lead->AppendCopy(job.Packets, i);
      FLeadPackets = std::move(lead);
      std::future<TDecodedSegment> segment = std::async(std::launch::async, DecodeSegment, std::move(job));
      std::lock_guard lock(FSegmentsLock);
      FSegments.push_back(std::move(segment));
      FSegmentsChanged.notify_all();
    }
  } catch (...) {   // no memory or no thread: the data end after what was handed out
    std::lock_guard lock(FSegmentsLock);
    FFeedFailure = std::current_exception();
  }
  std::lock_guard lock(FSegmentsLock);
  FFeedEnded = true;
  FSegmentsChanged.notify_all();
}

// Starts the feeder for the output being decoded. What it needs of the reader's state is
// taken here, on the caller's thread.
void TMediaDecoder::StartFeeding() {
  const TOutput& o = Chosen();
  const AVStream* st = FAv->Format->streams[o.StreamIndex];
  TFeed feed;
  feed.InFlight = SegmentsInFlight();
  const std::int64_t frameSize = st->codecpar->frame_size > 0 ? st->codecpar->frame_size : 1152;
  const std::size_t segmentBytes = std::clamp(InFlightBytes / feed.InFlight, MinSegmentBytes, MaxSegmentBytes);
  feed.PerSegment = std::size_t(
      std::max<std::int64_t>(64, std::int64_t(segmentBytes) / (frameSize * std::int64_t(FConverter->FrameBytes()))));
  feed.StreamIndex = o.StreamIndex;
  feed.Parameters = st->codecpar;
  feed.TimeBaseNum = st->time_base.num;
  feed.TimeBaseDen = st->time_base.den;
  feed.StartTime = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  feed.Format = FFormat;
  FFeeder = std::thread(&TMediaDecoder::FeedSegments, this, feed);
}

// Stops the feeder and waits for the segments it started; the next read starts it again.
void TMediaDecoder::DropSegments() {
  {
    std::lock_guard lock(FSegmentsLock);
    FStopFeeding = true;
  }
  FSegmentsChanged.notify_all();
  if (FFeeder.joinable()) FFeeder.join();
  for (auto& segment : FSegments)
    if (segment.valid()) segment.wait();
  FSegments.clear();
  FStopFeeding = FFeedEnded = false;
  FFeedFailure = nullptr;
  FLeadPackets = std::make_unique<TPackedPackets>();
}

// Appends the frames of converted bytes at `position` from the seek target on.
void TMediaDecoder::KeepBytes(std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& bytes,
                              std::int64_t position) {
  const std::size_t frameBytes = FConverter->FrameBytes();
  const auto frames = std::int64_t(bytes.size() / frameBytes);
  const std::int64_t first = std::clamp<std::int64_t>(FDropUntil - position, 0, frames);
  if (frames <= first) return;
  data.insert(data.end(), bytes.begin() + std::ptrdiff_t(std::size_t(first) * frameBytes),
              bytes.begin() + std::ptrdiff_t(std::size_t(frames) * frameBytes));
}

// The next decoded segment, from the seek target on; false at the end. The first segment
// after a seek is placed by its time, the others follow on, as frames do in the in-line decode.
bool TMediaDecoder::NextSegment(std::vector<std::uint8_t>& data) {
  const std::size_t frameBytes = FConverter->FrameBytes();
  for (;;) {
    if (!FFeeder.joinable()) StartFeeding();
    std::future<TDecodedSegment> next;
    {
      std::unique_lock lock(FSegmentsLock);
      FSegmentsChanged.wait(lock, [&] { return !FSegments.empty() || FFeedEnded; });
      if (FSegments.empty() && FFeedFailure) std::rethrow_exception(FFeedFailure);
      if (!FSegments.empty()) {
        next = std::move(FSegments.front());
        FSegments.pop_front();
      }
    }
    if (!next.valid()) {
      if (!FResampledLast) return false;
      FResampledLast = false;
      DeliverTail(data);
      return !data.empty();
    }
    FSegmentsChanged.notify_all();   // room for the feeder to start the next one
    TDecodedSegment segment = next.get();
    if (FNeedTimestamp && segment.First) {
      FPosition = *segment.First;
      FNeedTimestamp = false;
    }
    for (TDecodedPiece& piece : segment.Pieces) {
      if (piece.Frame) {
        // A resampled run starts with a fresh resampler, as the in-line converter rebuilds
        // its own whenever the frames' format changes.
        if (!FResampledLast) FConverter->Reset();
        FResampledLast = true;
        const std::int64_t frames = FConverter->Convert(piece.Frame.get());
        Keep(data, FPosition, frames);
        FPosition += frames;
      } else {
        FResampledLast = false;
        if (data.empty() && piece.Bytes.size() % frameBytes == 0 && FDropUntil <= FPosition) {
          FPosition += std::int64_t(piece.Bytes.size() / frameBytes);
          data = std::move(piece.Bytes);   // the whole piece: handed on without a copy
          continue;
        }
        KeepBytes(data, piece.Bytes, FPosition);
        FPosition += std::int64_t(piece.Bytes.size() / frameBytes);
      }
    }
    for (TDecodedPiece& piece : segment.Pieces) FBuffers->Give(std::move(piece.Bytes));
    if (!data.empty()) return true;
  }
}

TDecodedBlock TMediaDecoder::Read() {
  GiveBackBlock();
  if (!FAv || FChosen < 0) return Failure("the media decoder has no sound stream open");
  if (FReadFailed) return ReadFault();   // until a seek reads the data afresh
  if (!FDecoding && !StartDecoding()) return Failure("the media decoder cannot decode the sound stream");
  if (FSegmented) {
    try {
      if (!NextSegment(FBlock)) return FReadFailed ? ReadFault() : TDecodedBlock{};
    } catch (const std::exception& e) {   // no memory or no thread: a failure, not the end
      DropSegments();
      FBlock.clear();
      return FReadFailed ? ReadFault() : Failure(std::string("the media decoder failed: ") + e.what());
    }
  } else {
    FBlock.reserve(TargetBufferBytes + 8192);
    while (FBlock.size() < TargetBufferBytes && DecodeFrame()) DeliverFrame(FBlock);
    if (FReadFailed) return ReadFault();
    if (FDecoderEnded) DeliverTail(FBlock);
    if (FBlock.empty()) return TDecodedBlock{};
  }
  TDecodedBlock block;
  block.Status = TReadStatus::Data;
  block.Data = FBlock.data();
  block.Bytes = std::uint32_t(FBlock.size());
  return block;
}

bool TMediaDecoder::Seek(std::int64_t target) {
  if (!FAv || FChosen < 0) return false;
  if (!FDecoding && !StartDecoding()) return false;
  GiveBackBlock();
  DropSegments();
  FPending.clear();
  FReadFailed = false;   // the data are read afresh from the new place
  const int stream = Chosen().StreamIndex;
  const AVStream* st = FAv->Format->streams[stream];
  const std::int64_t rate = FFormat.SampleRate;
  const std::int64_t lead = target - std::int64_t(SeekLeadSeconds * double(rate)) - SeekLeadFrames();
  const std::int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  // A lead reaching before the first sound goes to the first packet: the frames before the
  // origin (an MP3's encoder delay, which the decoder is told to skip) must be read again, or
  // the sound after a rewind starts late by the decoder's delay.
  std::int64_t ts = origin + av_rescale_q(lead, AVRational{1, int(rate)}, st->time_base);
  if (lead <= 0) ts = std::min<std::int64_t>(origin, 0);
  if (av_seek_frame(FAv->Format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(FAv->Format, stream, INT64_MIN, ts, ts, 0) < 0 &&
      av_seek_frame(FAv->Format, stream, std::max(ts, origin), AVSEEK_FLAG_BACKWARD) < 0)
    return false;
  if (FAv->Codec) avcodec_flush_buffers(FAv->Codec);
  FConverter->Reset();
  FResampledLast = false;
  FDemuxEnded = FDecoderEnded = false;
  FNeedTimestamp = true;
  FPosition = std::max<std::int64_t>(0, lead);   // where the seek should have landed, when frames carry no time
  FDropUntil = target;
  return true;
}

// Frames decoded before a seek target, besides SeekLeadSeconds: a low-rate MPEG-2 or 2.5 file
// has few, short frames in that time, and the bit reservoir may reach several back.
std::int64_t TMediaDecoder::SeekLeadFrames() const {
  const AVCodecParameters* p = FAv->Format->streams[Chosen().StreamIndex]->codecpar;
  return 8 * std::int64_t(p->frame_size > 0 ? p->frame_size : 1152);
}

// The play time of the chosen stream, never that of another one: the stream's own duration,
// else the per-track "DURATION" tag Matroska writers leave, else the container's when no other
// audio stream could have set it; -1 when nothing says.
std::int64_t TMediaDecoder::StreamDuration100ns() const {
  const AVStream* st = FAv->Format->streams[Chosen().StreamIndex];
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    return av_rescale_q(st->duration, st->time_base, AVRational{1, int(HundredNsPerSecond)});
  if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
    // "HH:MM:SS.fraction", read without the locale (whose decimal mark may be a comma).
    unsigned hours = 0, minutes = 0, seconds = 0;
    int used = 0;
    if (std::sscanf(tag->value, "%u:%u:%u%n", &hours, &minutes, &seconds, &used) == 3) {
      std::int64_t t = (std::int64_t(hours) * 3600 + minutes * 60 + seconds) * HundredNsPerSecond;
      const char* fraction = tag->value + used;
      if (*fraction == '.')
        for (std::int64_t unit = HundredNsPerSecond / 10; unit > 0 && *++fraction >= '0' && *fraction <= '9'; unit /= 10)
          t += (*fraction - '0') * unit;
      return t;
    }
  }
  int audioStreams = 0;
  for (const TOutput& o : FOutputs) audioStreams += o.Audio ? 1 : 0;
  if (audioStreams == 1 && FAv->Format->duration != AV_NOPTS_VALUE && FAv->Format->duration > 0)
    return av_rescale(FAv->Format->duration, HundredNsPerSecond, AV_TIME_BASE);
  return -1;
}

std::u16string TMediaDecoder::Tag(TTagKey key) const {
  if (!FAv) return {};
  for (const char* name : FfmpegTagNames(key)) {
    const AVDictionaryEntry* entry = av_dict_get(FAv->Format->metadata, name, nullptr, 0);
    if (!entry && FChosen >= 0) entry = av_dict_get(FAv->Format->streams[Chosen().StreamIndex]->metadata, name, nullptr, 0);
    if (entry) return Utf8ToUtf16(entry->value);
  }
  return {};
}

}  // namespace marvok::media

extern "C" __attribute__((visibility("default"))) marvok::media::IMediaDecoder* MarvokCreateMediaDecoder() {
  av_log_set_level(AV_LOG_QUIET);   // a library: failures come back as results, not on stderr
  try {
    return std::make_unique<marvok::media::TMediaDecoder>().release();   // the caller owns it
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
