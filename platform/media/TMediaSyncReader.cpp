#include "platform/media/TMediaSyncReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

TMediaSyncReader::TMediaSyncReader()
    : FLeadPackets(std::make_unique<TPackedPackets>()),
      FBuffers(std::make_shared<TBufferPool>(MaxSegmentsInFlight + 2)) {}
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

// The adapter's end (nothing read, or its STG_E_FAILED) is the end of the stream; any other
// failure is a failed read, kept so that the data fail instead of ending where it happened.
int TMediaSyncReader::ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<TMediaSyncReader*>(opaque);
  std::uint32_t read = 0;
  const HRESULT status = self->FSource->Read(buffer, std::uint32_t(size), &read);
  if (status >= 0 && read > 0) return int(std::min<std::uint32_t>(read, std::uint32_t(size)));
  if (status >= 0 || status == STG_E_FAILED) return AVERROR_EOF;
  self->FReadFailed = true;
  return AVERROR(EIO);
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
  // A read that failed while the demuxer probed fails the open, even where the demuxer went on
  // with what it had: its streams and lengths would be those of the part before the failure.
  if (opened < 0 || avformat_find_stream_info(av->Format, nullptr) < 0 || FReadFailed) {
    const bool failedRead = FReadFailed;
    av.reset();
    FSource.Reset();
    return failedRead ? STG_E_READFAULT : E_FAIL;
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
  FReadFailed = false;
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

std::size_t TMediaSyncReader::SegmentsInFlight() {
  return std::clamp<std::size_t>(UsableCores() + 1, 2, MaxSegmentsInFlight);
}

// At the end of the data, what the resampler still holds: the sound of the last resampled
// frames, which it gives out only after a delay.
void TMediaSyncReader::DeliverTail(std::vector<std::uint8_t>& data) {
  const std::int64_t frames = FConverter->Flush();
  Keep(data, FPosition, frames);
  FPosition += frames;
}

// The feeder thread: reads the next segments' packets and hands them to workers, so that as
// many segments as there are cores are being decoded while the caller takes the decoded ones.
// Reading the packets is a good part of the work, and here it is off the caller's thread.
// It alone touches the demuxer, the kept packets and the lead until it is stopped.
void TMediaSyncReader::FeedSegments(TFeed feed) {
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
void TMediaSyncReader::StartFeeding() {
  const TOutput& o = FOutputs[std::size_t(FDecoding)];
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
  feed.Format = o.Current;
  FFeeder = std::thread(&TMediaSyncReader::FeedSegments, this, feed);
}

// Stops the feeder and waits for the segments it started; the next read starts it again.
void TMediaSyncReader::DropSegments() {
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

// Appends the frames of converted bytes at `position` that lie inside the range being read.
void TMediaSyncReader::KeepBytes(std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& bytes,
                                 std::int64_t position) {
  const std::size_t frameBytes = FConverter->FrameBytes();
  const auto frames = std::int64_t(bytes.size() / frameBytes);
  const std::int64_t first = std::clamp<std::int64_t>(FDropUntil - position, 0, frames);
  std::int64_t last = frames;
  if (FEndPosition >= 0) last = std::clamp<std::int64_t>(FEndPosition - position, first, frames);
  if (last <= first) return;
  data.insert(data.end(), bytes.begin() + std::ptrdiff_t(std::size_t(first) * frameBytes),
              bytes.begin() + std::ptrdiff_t(std::size_t(last) * frameBytes));
}

// The next decoded segment, cut to the range being read; false at the end. The first segment
// after a seek is placed by its time, the others follow on, as frames do in the in-line decode.
bool TMediaSyncReader::NextSegment(std::vector<std::uint8_t>& data) {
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
      if (FEndPosition >= 0 && FPosition >= FEndPosition) break;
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
        if (data.empty() && piece.Bytes.size() % frameBytes == 0 && FDropUntil <= FPosition &&
            (FEndPosition < 0 || FPosition + std::int64_t(piece.Bytes.size() / frameBytes) <= FEndPosition)) {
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
  if (FReadFailed) return STG_E_READFAULT;   // until a seek reads the data afresh
  const TOutput* output = OutputFor(streamNumber);
  if (!output || !output->Source.Channels) return E_INVALIDARG;
  const auto index = std::uint32_t(output - FOutputs.data());
  if (FDecoding != int(index) && !StartDecoding(index)) return E_FAIL;

  TComPtr<TMediaBuffer> buffer = FSegmented ? MakeCounted<TMediaBuffer>(FBuffers) : MakeCounted<TMediaBuffer>();
  const std::size_t frameBytes = FConverter->FrameBytes();
  if (FSegmented) {
    try {
      if (!NextSegment(buffer->Data)) return FReadFailed ? STG_E_READFAULT : NS_E_NO_MORE_SAMPLES;
    } catch (const std::exception&) {   // no memory or no thread: a failure, not the end
      DropSegments();
      return FReadFailed ? STG_E_READFAULT : E_FAIL;
    }
  } else {
    buffer->Data.reserve(TargetBufferBytes + 8192);
    while (buffer->Data.size() < TargetBufferBytes && (FEndPosition < 0 || FPosition < FEndPosition) &&
           DecodeFrame())
      DeliverFrame(buffer->Data);
    if (FReadFailed) return STG_E_READFAULT;
    if (FDecoderEnded) DeliverTail(buffer->Data);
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
  FReadFailed = false;   // the data are read afresh from the new place
  const AVStream* st = FAv->Format->streams[output->StreamIndex];
  const std::int64_t rate = output->Current.SampleRate;
  const std::int64_t target = av_rescale(std::int64_t(start), rate, HundredNsPerSecond);
  const std::int64_t lead = target - std::int64_t(SeekLeadSeconds * double(rate)) - SeekLeadFrames(*output);
  const std::int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  // A lead reaching before the first sound goes to the first packet: the frames before the
  // origin (an MP3's encoder delay, which the decoder is told to skip) must be read again, or
  // the sound after a rewind starts late by the decoder's delay.
  std::int64_t ts = origin + av_rescale_q(lead, AVRational{1, int(rate)}, st->time_base);
  if (lead <= 0) ts = std::min<std::int64_t>(origin, 0);
  if (av_seek_frame(FAv->Format, output->StreamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(FAv->Format, output->StreamIndex, INT64_MIN, ts, ts, 0) < 0 &&
      av_seek_frame(FAv->Format, output->StreamIndex, std::max(ts, origin), AVSEEK_FLAG_BACKWARD) < 0)
    return E_FAIL;
  if (FAv->Codec) avcodec_flush_buffers(FAv->Codec);
  FConverter->Reset();
  FResampledLast = false;
  FDemuxEnded = FDecoderEnded = false;
  FNeedTimestamp = true;
  FPosition = std::max<std::int64_t>(0, lead);   // where the seek should have landed, when frames carry no time
  FDropUntil = target;
  FEndPosition = duration > 0 ? target + av_rescale(duration, rate, HundredNsPerSecond) : -1;
  return S_OK;
}

// Frames decoded before a seek target, besides SeekLeadSeconds: a low-rate MPEG-2 or 2.5 file
// has few, short frames in that time, and the bit reservoir may reach several back.
std::int64_t TMediaSyncReader::SeekLeadFrames(const TOutput& output) const {
  const AVCodecParameters* p = FAv->Format->streams[output.StreamIndex]->codecpar;
  return 8 * std::int64_t(p->frame_size > 0 ? p->frame_size : 1152);
}

// The play time of the output being read, never that of another stream: the stream's own
// duration, else the per-track "DURATION" tag Matroska writers leave, else the container's when
// no other audio stream could have set it; -1 when nothing says.
std::int64_t TMediaSyncReader::StreamDuration100ns() const {
  const TOutput* output = OutputFor(0);
  if (!output) return -1;
  const AVStream* st = FAv->Format->streams[output->StreamIndex];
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
  for (const TOutput& o : FOutputs) audioStreams += o.MajorType == MEDIATYPE_Audio ? 1 : 0;
  if (audioStreams == 1 && FAv->Format->duration != AV_NOPTS_VALUE && FAv->Format->duration > 0)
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
  } else if (attribute == u"CodecName" || attribute == u"CodedBits") {
    // The decoded stream's codec as FFmpeg names it ("mp3", "flac", "pcm_s24le"), and the
    // bits per sample it codes (none for lossy codecs).
    const TOutput* output = FDecoding >= 0 ? &FOutputs[std::size_t(FDecoding)] : OutputFor(0);
    if (!output) return ASF_E_NOTFOUND;
    const AVCodecParameters* p = FAv->Format->streams[output->StreamIndex]->codecpar;
    const int bits = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : av_get_bits_per_sample(p->codec_id);
    if (attribute == u"CodedBits" && bits <= 0) return ASF_E_NOTFOUND;
    const std::string text = attribute == u"CodecName" ? avcodec_get_name(p->codec_id) : std::to_string(bits);
    bytes.resize(2 * (text.size() + 1), 0);
    for (std::size_t i = 0; i < text.size(); ++i) bytes[2 * i] = std::uint8_t(text[i]);   // ASCII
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
