#include "audio/wm/libwma1.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "audio/wm/wmfintf.h"
#include "ground/EAuException.h"

namespace marvok {

using namespace media;

namespace {

// What the bridge reads of a media type: its major type and, for a wave format, the shape.
struct TTypeInfo {
  bool Audio = false;
  std::optional<WAVEFORMATEX> Wave;
};

// The media type is read into a block of exactly the size the runtime reports, and the block
// is gone once the few fields are copied out.
std::optional<TTypeInfo> ReadMediaType(IWMOutputMediaProps* props) {
  if (!props) return std::nullopt;
  std::uint32_t size = 0;
  if (props->GetMediaType(nullptr, &size) != S_OK || size < sizeof(WM_MEDIA_TYPE)) return std::nullopt;
  std::vector<std::uint8_t> block(size);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  if (props->GetMediaType(type, &size) != S_OK) return std::nullopt;
  TTypeInfo info;
  info.Audio = type->majortype == MEDIATYPE_Audio;
  if (type->formattype == FORMAT_WaveFormatEx && type->pbFormat && type->cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, type->pbFormat, sizeof wave);
    info.Wave = wave;
  }
  return info;
}

void SetDword(IWMSyncReader& reader, std::uint32_t output, const char16_t* name, WMT_ATTR_DATATYPE type,
              std::uint32_t value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  reader.SetOutputSetting(output, name, type, bytes, 4);
}

// The format choice for one audio output; see the request table in sync_reader_open.
void ChooseFormat(wma_sync_reader& r, std::uint32_t output, const TTypeInfo& current, std::int8_t request) {
  IWMSyncReader& reader = *r.reader.Get();
  if (request == 0 && current.Wave) {
    r.sample_rate = current.Wave->nSamplesPerSec;
    r.channels = current.Wave->nChannels;
  } else if (request == 6 || request == 8) {
    SetDword(reader, output, u"SpeakerConfig", WMT_TYPE_DWORD, std::uint32_t(request));
  }
  std::uint32_t count = 0;
  if (reader.GetOutputFormatCount(output, &count) != S_OK) count = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    TComPtr<IWMOutputMediaProps> format;
    if (reader.GetOutputFormat(output, j, format.Out()) != S_OK) continue;
    const std::optional<TTypeInfo> info = ReadMediaType(format.Get());
    if (!info || !info->Wave) continue;
    const std::int32_t ch = info->Wave->nChannels;
    const std::uint32_t rate = info->Wave->nSamplesPerSec;
    const std::int32_t bits = info->Wave->wBitsPerSample;
    bool accept = false;
    if (request == 0) {
      accept = bits >= r.bits_per_sample && rate == r.sample_rate && ch == r.channels;
    } else if (request == 6 || request == 8) {
      accept = ch == request;
    } else if (request == -1) {
      accept = ch >= r.channels && rate >= r.sample_rate && bits >= r.bits_per_sample;
    }
    if (!accept) continue;
    r.has_audio = true;
    r.output_number = output;
    r.bits_per_sample = bits;
    if (request != 0) {
      r.channels = ch;
      r.sample_rate = rate;
    }
    reader.SetOutputProps(output, format.Get());
  }
}

// The reason a read of decoded data failed: the source's own text where a read of it failed,
// else the decoder's status.
std::string ReadFailureText(const wma_sync_reader& r, HRESULT status) {
  if (r.adapter)
    if (std::string text = r.adapter->ReadFailure(); !text.empty()) return text;
  char code[16];
  std::snprintf(code, sizeof code, "%08X", unsigned(status));
  return std::string("the media decoder failed (status 0x") + code + ")";
}

void ReleaseAll(wma_sync_reader& r) {
  if (r.adapter) r.read_failure = r.adapter->ReadFailure();
  r.reader.Reset();
  r.adapter_stream.Reset();
  r.adapter = nullptr;
}

}  // namespace

void sync_reader_open(wma_sync_reader& r, TStream* source, bool highPrecision, std::int8_t channelsRequest) {
  // No COM to initialise here: the decoder module needs no per-thread set-up.
  r = wma_sync_reader();
  const TWMCreateSyncReader create = WMCreateSyncReader.load();
  if (!create) return;
  if (create(nullptr, 0, r.reader.Out()) != S_OK || !r.reader) {
    r.reader.Reset();
    return;
  }
  r.adapter_stream = MakeCounted<TAudioStream>(source);
  r.adapter = static_cast<TAudioStream*>(r.adapter_stream.Get());
  IWMSyncReader& reader = *r.reader.Get();

  if (reader.OpenStream(r.adapter_stream.Get()) != S_OK) {
    r.adapter_stream->Seek(30, STREAM_SEEK_SET, nullptr);
    if (reader.OpenStream(r.adapter_stream.Get()) != S_OK) return ReleaseAll(r);
  }
  std::uint32_t outputs = 0;
  if (reader.GetOutputCount(&outputs) != S_OK) return ReleaseAll(r);

  for (std::uint32_t i = 0; i < outputs; ++i) {
    TComPtr<IWMOutputMediaProps> props;
    reader.GetOutputProps(i, props.Out());
    const std::optional<TTypeInfo> current = ReadMediaType(props.Get());
    if (!current || !current->Audio) continue;
    SetDword(reader, i, u"EnableDiscreteOutput", WMT_TYPE_BOOL, highPrecision ? 0xFFFFFFFFu : 0u);
    ChooseFormat(r, i, *current, channelsRequest);
  }
  if (!r.has_audio) return;

  reader.GetStreamNumberForOutput(r.output_number, &r.stream_number);
  r.is_protected = reader.SetReadStreamSamples(r.stream_number, false) == NS_E_PROTECTED_CONTENT;

  void* header = nullptr;
  if (reader.QueryInterface(IID_IWMHeaderInfo, &header) == S_OK)
    r.header_info = TComPtr<IWMHeaderInfo>::Attach(static_cast<IWMHeaderInfo*>(header));
  if (r.header_info) {
    std::uint16_t stream = 0;
    WMT_ATTR_DATATYPE type{};
    std::uint8_t value[8] = {};
    std::uint16_t length = sizeof value;
    if (r.header_info->GetAttributeByName(&stream, u"Duration", &type, value, &length) == S_OK)
      std::memcpy(&r.duration, value, 8);
    else
      r.duration = 0;
  }
}

void sync_reader_format(wma_sync_reader& r, std::uint16_t& channels, std::uint16_t& bitsPerSample,
                        std::uint32_t& sampleRate) {
  const bool chosen = r.has_audio;
  channels = chosen ? std::uint16_t(r.channels) : 0;
  bitsPerSample = chosen ? std::uint16_t(r.bits_per_sample) : 0;
  sampleRate = chosen ? r.sample_rate : 0;
}

std::int64_t sync_reader_duration_cs(wma_sync_reader& r) {
  // Extended precision, rounded to nearest with ties to even (the default rounding mode).
  return std::llrint(static_cast<long double>(r.duration) / 100000.0L);
}

std::u16string sync_reader_text(wma_sync_reader& r, std::u16string_view name) {
  if (!r.header_info) return {};
  const std::u16string key(name);
  std::uint16_t stream = 0;
  WMT_ATTR_DATATYPE type{};
  std::uint16_t size = 0;
  if (r.header_info->GetAttributeByName(&stream, key.c_str(), &type, nullptr, &size) != S_OK) size = 0;
  std::vector<std::uint8_t> value(size);
  std::uint16_t length = size;
  stream = 0;
  if (r.header_info->GetAttributeByName(&stream, key.c_str(), &type, value.data(), &length) != S_OK) return {};
  std::u16string text;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = char16_t(value[i] | (value[i + 1] << 8));
    if (c == u'\0') break;
    text.push_back(c);
  }
  return text;
}

void sync_reader_read(wma_sync_reader& r, std::uint8_t*& data, std::uint32_t& bytes) {
  const std::uint32_t wanted = bytes;
  for (;;) {
    if (r.sample) {
      std::uint8_t* buffer = nullptr;
      std::uint32_t length = 0;
      r.sample->GetBufferAndLength(&buffer, &length);
      if (r.sample_offset < length) {
        const std::uint32_t m = std::min(length - r.sample_offset, wanted);
        data = buffer + r.sample_offset;
        bytes = m;
        r.sample_offset += m;
        return;
      }
      r.sample.Reset();
      r.sample_offset = 0;
    }
    if (!r.reader) break;
    std::uint64_t time = 0, duration = 0;
    std::uint32_t flags = 0, output = 0;
    std::uint16_t stream = 0;
    const HRESULT status =
        r.reader->GetNextSample(r.stream_number, r.sample.Out(), &time, &duration, &flags, &output, &stream);
    if (status == S_OK && r.sample) continue;
    r.sample.Reset();
    if (status == S_OK || status == NS_E_NO_MORE_SAMPLES) break;
    throw EAuException(ReadFailureText(r, status));
  }
  data = nullptr;
  bytes = 0;
}

HRESULT sync_reader_seek(wma_sync_reader& r, std::uint32_t positionCs) {
  return sync_reader_seek_time(r, std::uint64_t(positionCs) * 100000u);
}

HRESULT sync_reader_seek_time(wma_sync_reader& r, std::uint64_t position100ns) {
  r.sample.Reset();
  r.sample_offset = 0;
  if (!r.reader) return E_UNEXPECTED;
  return r.reader->SetRange(position100ns, 0);
}

void sync_reader_close(wma_sync_reader& r) {
  if (!r.reader) return;
  r.reader->Close();
  r.sample.Reset();
  r.reader.Reset();
  r.header_info.Reset();
  r.adapter_stream.Reset();
  r.adapter = nullptr;
}

}  // namespace marvok
