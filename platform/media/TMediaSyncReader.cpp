#include "platform/media/TMediaSyncReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
// A seek starts this much before its target: the first MP3 frames after a jump decode
// silent for want of the bit reservoir, and up to five short frames can feed one.
constexpr double SeekLeadSeconds = 0.2;
constexpr GUID IID_IWMSyncReader = {0x9397F121, 0x7705, 0x4DC9, {0xB0, 0x49, 0x98, 0xB6, 0x98, 0x18, 0x84, 0x14}};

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

// The tag names FFmpeg gives the file's fields, per header attribute.
const std::vector<const char*>* TagKeysFor(std::u16string_view name) {
  static const struct { std::u16string_view Attribute; std::vector<const char*> Keys; } table[] = {
      {u"Author", {"artist"}},
      {u"Title", {"title"}},
      {u"WM/AlbumTitle", {"album"}},
      {u"WM/Genre", {"genre"}},
      {u"WM/Track", {"track"}},
      {u"WM/Year", {"date", "year"}},
      {u"Copyright", {"copyright"}},
  };
  for (const auto& row : table)
    if (row.Attribute == name) return &row.Keys;
  return nullptr;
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

}  // namespace

struct TMediaSyncReader::TFfmpeg {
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

// What a worker needs to decode one segment; nothing in it is shared with the reader but the
// packets, which decoders only read.
struct TSegmentJob {
  std::vector<TPacket> Packets;
  std::size_t Lead = 0;                  // packets decoded only to prime the decoder
  std::int64_t DropBefore = AV_NOPTS_VALUE;   // the first own packet's time
  bool Flush = false;                    // the last segment: drain the decoder
  std::shared_ptr<AVCodecParameters> Parameters;
  AVRational TimeBase{1, 1};
  std::int64_t StartTime = 0;
  TPcmFormat Format;
};

}  // namespace

// Runs on a worker thread.
static TDecodedSegment DecodeSegment(TSegmentJob job) {
  TDecodedSegment segment;
  const AVCodec* codec = avcodec_find_decoder(job.Parameters->codec_id);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(
      codec ? avcodec_alloc_context3(codec) : nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!ctx || !frame || avcodec_parameters_to_context(ctx.get(), job.Parameters.get()) < 0) return segment;
  ctx->pkt_timebase = job.TimeBase;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return segment;
  TFrameConverter converter(job.Format);
  // One allocation of about the segment's size: growing by doubling would copy and fault in
  // fresh pages several times over.
  const std::int64_t frameSize = job.Parameters->frame_size > 0 ? job.Parameters->frame_size : 1152;
  segment.Data.reserve(std::size_t(std::int64_t(job.Packets.size() - job.Lead + 1) * frameSize) * converter.FrameBytes());
  std::size_t index = 0;
  auto take = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      const bool priming = job.DropBefore != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE ? pts < job.DropBefore
                                                                                     : index < job.Lead;
      ++index;
      if (!priming) {
        if (segment.First < 0 && pts != AV_NOPTS_VALUE)
          segment.First = av_rescale_q(pts - job.StartTime, job.TimeBase, AVRational{1, int(job.Format.SampleRate)});
        converter.AppendTo(segment.Data, 0, converter.Convert(frame.get()));
      }
      av_frame_unref(frame.get());
    }
  };
  for (const TPacket& packet : job.Packets) {
    avcodec_send_packet(ctx.get(), packet.get());   // a damaged frame is passed over
    take();
  }
  if (job.Flush) {
    avcodec_send_packet(ctx.get(), nullptr);
    take();
  }
  return segment;
}

TMediaSyncReader::TMediaSyncReader() = default;
TMediaSyncReader::~TMediaSyncReader() { Close(); }

HRESULT TMediaSyncReader::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IWMHeaderInfo)
    *object = static_cast<IWMHeaderInfo*>(this);
  else if (iid == IID_IWMSyncReader || iid == IID_IUnknown)
    *object = static_cast<IWMSyncReader*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

int TMediaSyncReader::ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<TMediaSyncReader*>(opaque);
  std::uint32_t read = 0;
  if (self->FSource->Read(buffer, std::uint32_t(size), &read) != S_OK || read == 0) return AVERROR_EOF;
  return int(read);
}

std::int64_t TMediaSyncReader::SeekStream(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<TMediaSyncReader*>(opaque);
  IStream& source = *self->FSource.Get();
  if (whence & AVSEEK_SIZE) {
    STATSTG stat{};
    if (source.Stat(&stat, 0) != S_OK) return -1;
    return std::int64_t(stat.cbSize) - self->FBase;
  }
  std::uint64_t position = 0;
  HRESULT status = E_FAIL;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: status = source.Seek(self->FBase + offset, STREAM_SEEK_SET, &position); break;
    case SEEK_CUR: status = source.Seek(offset, STREAM_SEEK_CUR, &position); break;
    case SEEK_END: status = source.Seek(offset, STREAM_SEEK_END, &position); break;
    default: return -1;
  }
  if (status != S_OK) return -1;
  return std::int64_t(position) - self->FBase;
}

HRESULT TMediaSyncReader::OpenStream(IStream* stream) {
  Close();
  if (!stream) return E_POINTER;
  FSource = TComPtr<IStream>::Share(stream);
  std::uint64_t base = 0;
  if (FSource->Seek(0, STREAM_SEEK_CUR, &base) != S_OK) base = 0;
  FBase = std::int64_t(base);

  auto av = std::make_unique<TFfmpeg>();
  auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(IoBufferSize));
  av->Io = ioBuffer ? avio_alloc_context(ioBuffer, IoBufferSize, 0, this, &ReadPacket, nullptr, &SeekStream)
                    : nullptr;
  if (!av->Io) av_free(ioBuffer);
  av->Format = av->Io ? avformat_alloc_context() : nullptr;
  if (!av->Format || !av->Packet || !av->Frame) {
    FSource.Reset();
    return E_FAIL;
  }
  av->Format->pb = av->Io;
  av->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The file is read through the adapter only. A file whose text names other sources (a
  // session description, a playlist) must not make the demuxer open any of them, nor listen
  // on the network: an empty list allows no protocol at all.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "", 0);
  const int opened = avformat_open_input(&av->Format, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0 || avformat_find_stream_info(av->Format, nullptr) < 0) {
    av.reset();
    FSource.Reset();
    return E_FAIL;
  }
  for (unsigned i = 0; i < av->Format->nb_streams; ++i) {
    const AVStream* st = av->Format->streams[i];
    TOutput output;
    output.StreamIndex = int(i);
    output.Encrypted = IsEncrypted(st);
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO: output.MajorType = MEDIATYPE_Audio; break;
      case AVMEDIA_TYPE_VIDEO: output.MajorType = MEDIATYPE_Video; break;
      case AVMEDIA_TYPE_SUBTITLE: output.MajorType = MEDIATYPE_Text; break;
      default: output.MajorType = MEDIATYPE_Stream; break;
    }
    const int channels = st->codecpar->ch_layout.nb_channels;
    const int rate = st->codecpar->sample_rate;
    if (output.MajorType == MEDIATYPE_Audio && channels > 0 && channels <= 0xFFFF && rate > 0 &&
        avcodec_find_decoder(st->codecpar->codec_id)) {
      output.Source = {std::uint16_t(channels), std::uint32_t(rate), 16};
      output.Current = output.Source;
    }
    FOutputs.push_back(output);
  }
  FAv = std::move(av);
  return S_OK;
}

HRESULT TMediaSyncReader::Close() {
  DropSegments();
  FPending.clear();
  FConverter.reset();
  FAv.reset();
  FOutputs.clear();
  FSelected = FDecoding = -1;
  FDemuxEnded = FDecoderEnded = FNeedTimestamp = false;
  FPosition = FDropUntil = 0;
  FEndPosition = -1;
  FSource.Reset();
  return S_OK;
}

std::vector<TPcmFormat> TMediaSyncReader::FormatsOf(const TOutput& output) const {
  std::vector<TPcmFormat> formats;
  if (output.Source.Channels == 0) return formats;
  for (std::uint16_t bits : {8, 16, 24, 32}) {
    if (bits > 16 && !output.Discrete) break;
    formats.push_back({output.Source.Channels, output.Source.SampleRate, bits});
  }
  return formats;
}

HRESULT TMediaSyncReader::GetOutputCount(std::uint32_t* outputs) {
  if (!outputs) return E_POINTER;
  if (!FAv) return E_UNEXPECTED;
  *outputs = std::uint32_t(FOutputs.size());
  return S_OK;
}

HRESULT TMediaSyncReader::GetOutputProps(std::uint32_t output, IWMOutputMediaProps** props) {
  if (!props) return E_POINTER;
  *props = nullptr;
  if (output >= FOutputs.size()) return E_INVALIDARG;
  const TOutput& o = FOutputs[output];
  TComPtr<TMediaProps> p = o.Source.Channels ? MakeCounted<TMediaProps>(o.Current)
                                             : MakeCounted<TMediaProps>(o.MajorType);
  *props = p.Detach();
  return S_OK;
}

HRESULT TMediaSyncReader::GetOutputFormatCount(std::uint32_t output, std::uint32_t* formats) {
  if (!formats) return E_POINTER;
  if (output >= FOutputs.size()) return E_INVALIDARG;
  *formats = std::uint32_t(FormatsOf(FOutputs[output]).size());
  return S_OK;
}

HRESULT TMediaSyncReader::GetOutputFormat(std::uint32_t output, std::uint32_t format,
                                          IWMOutputMediaProps** props) {
  if (!props) return E_POINTER;
  *props = nullptr;
  if (output >= FOutputs.size()) return E_INVALIDARG;
  const std::vector<TPcmFormat> formats = FormatsOf(FOutputs[output]);
  if (format >= formats.size()) return E_INVALIDARG;
  TComPtr<TMediaProps> p = MakeCounted<TMediaProps>(formats[format]);
  *props = p.Detach();
  return S_OK;
}

HRESULT TMediaSyncReader::SetOutputProps(std::uint32_t output, IWMOutputMediaProps* props) {
  if (!props) return E_POINTER;
  if (output >= FOutputs.size()) return E_INVALIDARG;
  std::uint32_t size = 0;
  if (props->GetMediaType(nullptr, &size) != S_OK || size < sizeof(WM_MEDIA_TYPE)) return E_INVALIDARG;
  std::vector<std::uint8_t> block(size);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  if (props->GetMediaType(type, &size) != S_OK || !(type->formattype == FORMAT_WaveFormatEx) ||
      !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX))
    return E_INVALIDARG;
  WAVEFORMATEX wf;
  std::memcpy(&wf, type->pbFormat, sizeof wf);
  const TPcmFormat wanted{wf.nChannels, wf.nSamplesPerSec, wf.wBitsPerSample};
  const std::vector<TPcmFormat> formats = FormatsOf(FOutputs[output]);
  if (std::find(formats.begin(), formats.end(), wanted) == formats.end()) return E_INVALIDARG;
  const bool decoding = FDecoding == int(output) && !(FOutputs[output].Current == wanted);
  const std::int64_t position = FPosition;
  const std::uint32_t oldRate = FOutputs[output].Current.SampleRate;
  FOutputs[output].Current = wanted;
  FSelected = int(output);
  if (decoding) {   // start again where delivery stands, in the new format
    FDecoding = -1;
    SetRange(std::uint64_t(av_rescale(position, HundredNsPerSecond, oldRate)), 0);
  }
  return S_OK;
}

HRESULT TMediaSyncReader::SetOutputSetting(std::uint32_t output, const char16_t* name,
                                           WMT_ATTR_DATATYPE type, const std::uint8_t* value,
                                           std::uint16_t length) {
  if (!name || !value || output >= FOutputs.size()) return E_INVALIDARG;
  const std::u16string_view setting(name);
  std::uint32_t v = 0;
  std::memcpy(&v, value, std::min<std::size_t>(length, 4));
  if (setting == u"EnableDiscreteOutput" && type == WMT_TYPE_BOOL) {
    FOutputs[output].Discrete = v != 0;
  } else if (setting == u"SpeakerConfig" && type == WMT_TYPE_DWORD) {
    FOutputs[output].SpeakerConfig = v;   // noted; the formats keep the source's own layout
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT TMediaSyncReader::GetStreamNumberForOutput(std::uint32_t output, std::uint16_t* streamNumber) {
  if (!streamNumber) return E_POINTER;
  if (output >= FOutputs.size()) return E_INVALIDARG;
  *streamNumber = std::uint16_t(FOutputs[output].StreamIndex + 1);   // stream numbers start at 1
  return S_OK;
}

const TMediaSyncReader::TOutput* TMediaSyncReader::OutputFor(std::uint16_t streamNumber) const {
  if (streamNumber == 0) {
    if (FSelected >= 0) return &FOutputs[std::size_t(FSelected)];
    for (const TOutput& o : FOutputs)
      if (o.Source.Channels) return &o;
    return nullptr;
  }
  for (const TOutput& o : FOutputs)
    if (o.StreamIndex + 1 == streamNumber) return &o;
  return nullptr;
}

// MP4 demuxers mark the packets of an encrypted track (they cannot decrypt without a key):
// look at the track's first packet. The packets read meanwhile are kept for decoding.
bool TMediaSyncReader::PacketsEncrypted(int streamIndex) {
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

int TMediaSyncReader::ReadNext(AVPacket* packet) {
  if (FPending.empty()) return av_read_frame(FAv->Format, packet);
  av_packet_move_ref(packet, FPending.front().get());
  FPending.pop_front();
  return 0;
}

HRESULT TMediaSyncReader::SetReadStreamSamples(std::uint16_t streamNumber, bool compressed) {
  const TOutput* output = OutputFor(streamNumber);
  if (!output || streamNumber == 0) return E_INVALIDARG;
  TOutput& o = FOutputs[std::size_t(output - FOutputs.data())];
  if (!o.Encrypted && FDecoding < 0) o.Encrypted = PacketsEncrypted(o.StreamIndex);
  if (o.Encrypted) return NS_E_PROTECTED_CONTENT;
  return compressed ? E_INVALIDARG : S_OK;   // only decoded samples are delivered
}

bool TMediaSyncReader::StartDecoding(std::uint32_t output) {
  DropSegments();
  avcodec_free_context(&FAv->Codec);
  FDecoding = -1;
  const TOutput& o = FOutputs[output];
  AVStream* st = FAv->Format->streams[o.StreamIndex];
  for (unsigned i = 0; i < FAv->Format->nb_streams; ++i)   // the demuxer skips the others
    FAv->Format->streams[i]->discard = int(i) == o.StreamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  FConverter = std::make_unique<TFrameConverter>(o.Current);
  const AVCodecID id = st->codecpar->codec_id;
  FSegmented = (id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1) &&
               UsableCores() > 1;
  if (!FSegmented) {
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    FAv->Codec = ctx;
    if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0) return false;
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return false;
  }
  FDecoding = int(output);
  FDecoderEnded = false;
  return true;
}

bool TMediaSyncReader::DecodeFrame() {
  TFfmpeg& av = *FAv;
  const int wanted = FOutputs[std::size_t(FDecoding)].StreamIndex;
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
    if (read < 0) {
      FDemuxEnded = true;
      avcodec_send_packet(av.Codec, nullptr);   // flush what the decoder holds
      continue;
    }
    if (av.Packet->stream_index == wanted) {
      // A damaged frame is passed over; the stream goes on with the next one.
      avcodec_send_packet(av.Codec, av.Packet);
    }
    av_packet_unref(av.Packet);
  }
  return false;
}

// Appends the frames of a converted block at `position` that lie inside the range being read.
void TMediaSyncReader::Keep(std::vector<std::uint8_t>& data, std::int64_t position, std::int64_t frames) {
  const std::int64_t first = std::clamp<std::int64_t>(FDropUntil - position, 0, frames);
  std::int64_t last = frames;
  if (FEndPosition >= 0) last = std::clamp<std::int64_t>(FEndPosition - position, first, frames);
  FConverter->AppendTo(data, first, last);
}

void TMediaSyncReader::DeliverFrame(std::vector<std::uint8_t>& data) {
  const AVFrame* f = FAv->Frame;
  const TOutput& o = FOutputs[std::size_t(FDecoding)];
  const AVStream* st = FAv->Format->streams[o.StreamIndex];
  if (FNeedTimestamp) {
    FNeedTimestamp = false;
    const std::int64_t pts = f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
      const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
      FPosition = av_rescale_q(pts - start, st->time_base, AVRational{1, int(o.Current.SampleRate)});
    }
  }
  const std::int64_t frames = FConverter->Convert(f);
  Keep(data, FPosition, frames);
  FPosition += frames;
}

// Reads the next segments' packets and hands them to workers, so that as many segments as
// there are cores are being decoded while one is delivered.
void TMediaSyncReader::QueueSegments() {
  const TOutput& o = FOutputs[std::size_t(FDecoding)];
  const AVStream* st = FAv->Format->streams[o.StreamIndex];
  const std::size_t inFlight = std::clamp<std::size_t>(UsableCores() + 1, 2, 9);
  const std::int64_t frameSize = st->codecpar->frame_size > 0 ? st->codecpar->frame_size : 1152;
  const std::size_t perSegment =
      std::size_t(std::max<std::int64_t>(64, (2 << 20) / (frameSize * std::int64_t(FConverter->FrameBytes()))));
  constexpr std::size_t LeadPackets = 16;   // bit reservoir and overlap of the frames before
  while (!FDemuxEnded && FSegments.size() < inFlight) {
    TSegmentJob job;
    job.Packets = FLeadPackets;
    job.Lead = job.Packets.size();
    while (job.Packets.size() - job.Lead < perSegment) {
      TPacket packet = MakePacket();
      if (!packet || ReadNext(packet.get()) < 0) {
        FDemuxEnded = true;
        break;
      }
      if (packet->stream_index == o.StreamIndex) job.Packets.push_back(std::move(packet));
    }
    if (job.Packets.size() == job.Lead) break;
    job.DropBefore = job.Lead > 0 ? job.Packets[job.Lead]->pts : AV_NOPTS_VALUE;
    job.Flush = FDemuxEnded;
    job.Parameters = std::shared_ptr<AVCodecParameters>(avcodec_parameters_alloc(),
                                                        [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    if (!job.Parameters || avcodec_parameters_copy(job.Parameters.get(), st->codecpar) < 0) break;
    job.TimeBase = st->time_base;
    job.StartTime = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    job.Format = o.Current;
    const std::size_t keep = std::min(LeadPackets, job.Packets.size());
    FLeadPackets.assign(job.Packets.end() - std::ptrdiff_t(keep), job.Packets.end());
    FSegments.push_back(std::async(std::launch::async, DecodeSegment, std::move(job)));
  }
}

void TMediaSyncReader::DropSegments() {
  for (auto& segment : FSegments)
    if (segment.valid()) segment.wait();
  FSegments.clear();
  FLeadPackets.clear();
}

// The next decoded segment, cut to the range being read; false at the end.
bool TMediaSyncReader::NextSegment(std::vector<std::uint8_t>& data) {
  const std::size_t frameBytes = FConverter->FrameBytes();
  for (;;) {
    QueueSegments();
    if (FSegments.empty()) return false;
    TDecodedSegment segment = FSegments.front().get();
    FSegments.pop_front();
    QueueSegments();   // keep the workers busy while this one is handed out
    const auto frames = std::int64_t(segment.Data.size() / frameBytes);
    const std::int64_t position = segment.First >= 0 ? segment.First : FPosition;
    const std::int64_t first = std::clamp<std::int64_t>(FDropUntil - position, 0, frames);
    std::int64_t last = frames;
    if (FEndPosition >= 0) last = std::clamp<std::int64_t>(FEndPosition - position, first, frames);
    FPosition = position + frames;
    if (last > first) {
      if (first == 0 && last == frames) {
        data = std::move(segment.Data);
      } else {
        data.assign(segment.Data.begin() + std::ptrdiff_t(std::size_t(first) * frameBytes),
                    segment.Data.begin() + std::ptrdiff_t(std::size_t(last) * frameBytes));
      }
      FPosition = position + last;
      return true;
    }
    if (FEndPosition >= 0 && FPosition >= FEndPosition) return false;
  }
}

HRESULT TMediaSyncReader::GetNextSample(std::uint16_t streamNumber, INSSBuffer** sample,
                                        std::uint64_t* sampleTime, std::uint64_t* duration,
                                        std::uint32_t* flags, std::uint32_t* outputNumber,
                                        std::uint16_t* streamOfSample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!FAv) return E_UNEXPECTED;
  const TOutput* output = OutputFor(streamNumber);
  if (!output || !output->Source.Channels) return E_INVALIDARG;
  const auto index = std::uint32_t(output - FOutputs.data());
  if (FDecoding != int(index) && !StartDecoding(index)) return E_FAIL;

  TComPtr<TMediaBuffer> buffer = MakeCounted<TMediaBuffer>();
  const std::size_t frameBytes = FConverter->FrameBytes();
  if (FSegmented) {
    try {
      if (!NextSegment(buffer->Data)) return NS_E_NO_MORE_SAMPLES;
    } catch (const std::exception&) {   // no memory or no thread: the data ends here
      DropSegments();
      return E_FAIL;
    }
  } else {
    buffer->Data.reserve(TargetBufferBytes + 8192);
    while (buffer->Data.size() < TargetBufferBytes && (FEndPosition < 0 || FPosition < FEndPosition) &&
           DecodeFrame())
      DeliverFrame(buffer->Data);
    if (buffer->Data.empty()) return NS_E_NO_MORE_SAMPLES;
  }
  const std::int64_t rate = output->Current.SampleRate;
  const auto frames = std::int64_t(buffer->Data.size() / frameBytes);
  const std::int64_t firstFrame = std::max<std::int64_t>(0, FPosition - frames);
  if (sampleTime) *sampleTime = std::uint64_t(firstFrame * HundredNsPerSecond / rate);
  if (duration) *duration = std::uint64_t(frames * HundredNsPerSecond / rate);
  if (flags) *flags = 0;
  if (outputNumber) *outputNumber = index;
  if (streamOfSample) *streamOfSample = std::uint16_t(output->StreamIndex + 1);
  *sample = buffer.Detach();
  return S_OK;
}

HRESULT TMediaSyncReader::SetRange(std::uint64_t start, std::int64_t duration) {
  if (!FAv) return E_UNEXPECTED;
  const TOutput* output = FDecoding >= 0 ? &FOutputs[std::size_t(FDecoding)] : OutputFor(0);
  if (!output || !output->Source.Channels) return E_UNEXPECTED;
  const auto index = std::uint32_t(output - FOutputs.data());
  if (FDecoding != int(index) && !StartDecoding(index)) return E_FAIL;
  DropSegments();
  FPending.clear();
  const AVStream* st = FAv->Format->streams[output->StreamIndex];
  const std::int64_t rate = output->Current.SampleRate;
  const std::int64_t target = av_rescale(std::int64_t(start), rate, HundredNsPerSecond);
  const std::int64_t lead = std::max<std::int64_t>(0, target - std::int64_t(SeekLeadSeconds * double(rate)));
  const std::int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const std::int64_t ts = origin + av_rescale_q(lead, AVRational{1, int(rate)}, st->time_base);
  if (av_seek_frame(FAv->Format, output->StreamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(FAv->Format, output->StreamIndex, INT64_MIN, ts, ts, 0) < 0)
    return E_FAIL;
  if (FAv->Codec) avcodec_flush_buffers(FAv->Codec);
  FConverter->Reset();
  FDemuxEnded = FDecoderEnded = false;
  FNeedTimestamp = true;
  FPosition = lead;   // where the seek should have landed, when frames carry no time
  FDropUntil = target;
  FEndPosition = duration > 0 ? target + av_rescale(duration, rate, HundredNsPerSecond) : -1;
  return S_OK;
}

std::int64_t TMediaSyncReader::StreamDuration100ns() const {
  const TOutput* output = OutputFor(0);
  if (output) {
    const AVStream* st = FAv->Format->streams[output->StreamIndex];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      return av_rescale_q(st->duration, st->time_base, AVRational{1, int(HundredNsPerSecond)});
  }
  if (FAv->Format->duration != AV_NOPTS_VALUE && FAv->Format->duration > 0)
    return av_rescale(FAv->Format->duration, HundredNsPerSecond, AV_TIME_BASE);
  return -1;
}

HRESULT TMediaSyncReader::GetAttributeByName(std::uint16_t* streamNumber, const char16_t* name,
                                             WMT_ATTR_DATATYPE* type, std::uint8_t* value,
                                             std::uint16_t* length) {
  if (!name || !length || !type) return E_POINTER;
  if (!FAv) return E_UNEXPECTED;
  if (streamNumber && *streamNumber != 0) return ASF_E_NOTFOUND;   // only whole-file attributes
  std::vector<std::uint8_t> bytes;
  WMT_ATTR_DATATYPE kind = WMT_TYPE_STRING;
  const std::u16string_view attribute(name);
  if (attribute == u"Duration") {
    const std::int64_t d = StreamDuration100ns();
    if (d < 0) return ASF_E_NOTFOUND;
    kind = WMT_TYPE_QWORD;
    bytes.resize(8);
    const auto u = std::uint64_t(d);
    std::memcpy(bytes.data(), &u, 8);
  } else if (const auto* keys = TagKeysFor(attribute)) {
    const AVDictionaryEntry* entry = nullptr;
    for (const char* key : *keys) {
      entry = av_dict_get(FAv->Format->metadata, key, nullptr, 0);
      if (!entry && FDecoding >= 0)
        entry = av_dict_get(FAv->Format->streams[FOutputs[std::size_t(FDecoding)].StreamIndex]->metadata, key,
                            nullptr, 0);
      if (!entry && OutputFor(0))
        entry = av_dict_get(FAv->Format->streams[OutputFor(0)->StreamIndex]->metadata, key, nullptr, 0);
      if (entry) break;
    }
    if (!entry) return ASF_E_NOTFOUND;
    std::u16string text = Utf8ToUtf16(entry->value);
    text.resize(std::min<std::size_t>(text.size(), 0x7FFE));   // the length is 16-bit bytes
    text.push_back(u'\0');
    bytes.resize(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
      bytes[2 * i] = std::uint8_t(text[i]);
      bytes[2 * i + 1] = std::uint8_t(text[i] >> 8);
    }
  } else {
    return ASF_E_NOTFOUND;
  }
  *type = kind;
  if (!value) {
    *length = std::uint16_t(bytes.size());
    return S_OK;
  }
  if (*length < bytes.size()) {
    *length = std::uint16_t(bytes.size());
    return ASF_E_BUFFERTOOSMALL;
  }
  std::memcpy(value, bytes.data(), bytes.size());
  *length = std::uint16_t(bytes.size());
  return S_OK;
}

}  // namespace marvok::media

extern "C" __attribute__((visibility("default"))) marvok::media::HRESULT WMCreateSyncReader(
    marvok::media::IUnknown* /*certificate*/, std::uint32_t /*rights*/, marvok::media::IWMSyncReader** reader) {
  using namespace marvok::media;
  if (!reader) return E_POINTER;
  av_log_set_level(AV_LOG_QUIET);   // a library: failures come back as statuses, not on stderr
  TComPtr<TMediaSyncReader> made = MakeCounted<TMediaSyncReader>();
  *reader = made.Detach();
  return S_OK;
}
