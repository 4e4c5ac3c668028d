/*
 * Stands in for the sync reader that the bridge would get from the real module. While a
 * FakeRuntime lives, the loader's creation hook points at its factory, which copies the script as
 * it then stands into a new FakeReader, so later changes to the runtime's script reach only
 * readers made after them. A reader uses up its own copy: open failures count down, samples leave
 * their queue and a new range swaps the queue. The runtime owns the readers, so their records can
 * be read after the bridge has released them. One static pointer leads the factory to its runtime,
 * so only one may live at a time.
 */
#pragma once
// An in-test media runtime: a scripted synchronous reader whose outputs, formats, attributes
// and sample buffers the test sets, and which records what the bridge asked of it.
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/wm/wmfintf.h"
#include "ground/EAuException.h"
#include "ground/Stream.h"
#include "platform/media/TRefCounted.h"

namespace marvok::testing {

using namespace marvok::media;

struct FakeFormat {
  std::uint16_t Channels = 2;
  std::uint32_t Rate = 44100;
  std::uint16_t Bits = 16;
  GUID Major = MEDIATYPE_Audio;
  bool Wave = true;   // formattype FORMAT_WaveFormatEx with a WAVEFORMATEX
  // Compares the shape alone: Major and Wave are left out, so a format that is not sound equals a
  // sound one with the same numbers.
  bool operator==(const FakeFormat& o) const { return Channels == o.Channels && Rate == o.Rate && Bits == o.Bits; }
};

class FakeProps final : public TRefCounted<IWMOutputMediaProps> {
public:
  explicit FakeProps(FakeFormat f) : Format(f) {}
  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  // Answers in two calls: a null `type` gets the size, then a block of that size is filled. The
  // WAVEFORMATEX lies directly behind the WM_MEDIA_TYPE and pbFormat points into the caller's own
  // block, so it is valid only as long as that block is. Block align and byte rate stay zero.
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, std::uint32_t* size) override {
    const std::uint32_t needed = sizeof(WM_MEDIA_TYPE) + (Format.Wave ? sizeof(WAVEFORMATEX) : 0);
    if (!type) { *size = needed; return S_OK; }
    if (*size != needed) return ASF_E_BUFFERTOOSMALL;   // the bridge must use exactly the size told
    std::memset(type, 0, needed);
    type->majortype = Format.Major;
    type->formattype = Format.Wave ? FORMAT_WaveFormatEx : FORMAT_None;
    if (Format.Wave) {
      WAVEFORMATEX wf{};
      wf.wFormatTag = WAVE_FORMAT_PCM;
      wf.nChannels = Format.Channels;
      wf.nSamplesPerSec = Format.Rate;
      wf.wBitsPerSample = Format.Bits;
      type->cbFormat = sizeof wf;
      type->pbFormat = reinterpret_cast<std::uint8_t*>(type + 1);
      std::memcpy(type->pbFormat, &wf, sizeof wf);
    }
    return S_OK;
  }
  FakeFormat Format;
};

struct FakeOutput {
  FakeFormat Current;
  std::vector<FakeFormat> Formats;
  // Recorded: settings by name with their 4-byte value, formats given to SetOutputProps,
  // and whether the format list was looked at.
  std::map<std::u16string, std::uint32_t> Settings;
  std::vector<FakeFormat> PropsSet;
  bool FormatsVisited = false;
};

struct FakeScript {
  int OpenFailures = 0;                 // OpenStream fails this many times first
  HRESULT OutputCountStatus = S_OK;
  std::vector<FakeOutput> Outputs;
  // Output 0 is stream 7 and output 1 is stream 8, so a caller that passes an output index where a
  // stream number belongs shows up in the records.
  std::uint16_t StreamNumberBase = 7;   // stream number of output i is base + i
  HRESULT ReadStreamSamplesStatus = S_OK;
  std::map<std::u16string, std::vector<std::uint8_t>> Attributes;
  std::deque<std::vector<std::uint8_t>> Samples;
  std::deque<std::vector<std::uint8_t>> SamplesAfterSeek;
  HRESULT EndStatus = NS_E_NO_MORE_SAMPLES;   // what GetNextSample answers once Samples are gone
  // Each sample reads this many bytes of the source first (through the bridge's adapter), and
  // answers as a decoder does when that read fails.
  std::uint32_t SourceBytesPerSample = 0;
};

// Lays the text out low byte first: "AB" becomes 41 00 42 00, then 00 00 when terminated. Passing
// false gives a value whose length has no room for a terminator.
inline std::vector<std::uint8_t> Utf16Value(std::u16string_view text, bool terminate = true) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) { bytes.push_back(std::uint8_t(c)); bytes.push_back(std::uint8_t(c >> 8)); }
  if (terminate) { bytes.push_back(0); bytes.push_back(0); }
  return bytes;
}
inline std::vector<std::uint8_t> QwordValue(std::uint64_t v) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &v, 8);
  return bytes;
}

class FakeReader final : public IWMSyncReader, public IWMHeaderInfo {
public:
  explicit FakeReader(FakeScript script) : Script(std::move(script)) {}

  // Both interfaces share one object and one count. The cast matters because IWMHeaderInfo is the
  // second base: its address differs from that of the reader, and a void pointer would not adjust
  // it.
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (iid == IID_IWMHeaderInfo) { AddRef(); *object = static_cast<IWMHeaderInfo*>(this); return S_OK; }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++Refs; }
  // Reaching zero destroys nothing, so a test can still check that Refs came back to 0.
  std::uint32_t Release() override { return --Refs; }   // the test owns the object

  HRESULT OpenStream(IStream* stream) override {
    std::uint64_t position = 0;
    // Moving by 0 from the current place only asks where the stream stands. It is recorded before
    // the scripted failure, so with OpenFailures at 1 a failed and a repeated open leave two
    // entries.
    stream->Seek(0, STREAM_SEEK_CUR, &position);
    OpenPositions.push_back(std::int64_t(position));
    if (Script.OpenFailures > 0) { --Script.OpenFailures; return E_FAIL; }
    Stream = TComPtr<IStream>::Share(stream);
    return S_OK;
  }
  HRESULT Close() override { ++Closes; Stream.Reset(); return S_OK; }
  HRESULT SetRange(std::uint64_t start, std::int64_t duration) override {
    Ranges.push_back({start, duration});
    // The range itself is only recorded. Unread samples are dropped and the queue is filled from a
    // copy, so every seek plays the same samples again; with none scripted, the next sample call
    // answers EndStatus.
    Script.Samples = Script.SamplesAfterSeek;
    return S_OK;
  }
  HRESULT GetNextSample(std::uint16_t stream, INSSBuffer** sample, std::uint64_t*, std::uint64_t*,
                        std::uint32_t*, std::uint32_t*, std::uint16_t*) override {
    SampleStreams.push_back(stream);
    if (Script.SourceBytesPerSample > 0) {
      std::vector<std::uint8_t> bytes(Script.SourceBytesPerSample);
      std::uint32_t read = 0;
      // Goes through the stream kept by OpenStream, so a script with SourceBytesPerSample set
      // needs a successful open before the first sample.
      const HRESULT status = Stream->Read(bytes.data(), std::uint32_t(bytes.size()), &read);
      if (status != S_OK && status != STG_E_FAILED) return status;
    }
    if (Script.Samples.empty()) return Script.EndStatus;
    // The bytes move into a buffer of their own, and Detach passes its reference to the caller,
    // who must release it. The times, flags and numbers the caller also asks for are left
    // unwritten.
    TComPtr<Buffer> b = MakeCounted<Buffer>(std::move(Script.Samples.front()));
    Script.Samples.pop_front();
    *sample = b.Detach();
    return S_OK;
  }
  HRESULT SetReadStreamSamples(std::uint16_t stream, bool compressed) override {
    ReadStreamSamples.push_back({stream, compressed});
    return Script.ReadStreamSamplesStatus;
  }
  HRESULT GetStreamNumberForOutput(std::uint32_t output, std::uint16_t* number) override {
    *number = std::uint16_t(Script.StreamNumberBase + output);
    return S_OK;
  }
  HRESULT GetOutputCount(std::uint32_t* outputs) override {
    *outputs = std::uint32_t(Script.Outputs.size());
    // The count is written even when the scripted status is a failure, so callers have to go by
    // the status.
    return Script.OutputCountStatus;
  }
  HRESULT GetOutputProps(std::uint32_t output, IWMOutputMediaProps** props) override {
    ++OutputPropsCalls;
    *props = MakeCounted<FakeProps>(Script.Outputs.at(output).Current).Detach();
    return S_OK;
  }
  HRESULT SetOutputProps(std::uint32_t output, IWMOutputMediaProps* props) override {
    // The cast holds only for props that this fake handed out. Current stays as scripted, so a
    // later GetOutputProps does not show the format set here.
    Script.Outputs.at(output).PropsSet.push_back(static_cast<FakeProps*>(props)->Format);
    return S_OK;
  }
  HRESULT GetOutputFormatCount(std::uint32_t output, std::uint32_t* formats) override {
    Script.Outputs.at(output).FormatsVisited = true;
    *formats = std::uint32_t(Script.Outputs.at(output).Formats.size());
    return S_OK;
  }
  HRESULT GetOutputFormat(std::uint32_t output, std::uint32_t format, IWMOutputMediaProps** props) override {
    *props = MakeCounted<FakeProps>(Script.Outputs.at(output).Formats.at(format)).Detach();
    return S_OK;
  }
  HRESULT SetOutputSetting(std::uint32_t output, const char16_t* name, WMT_ATTR_DATATYPE, const std::uint8_t* value,
                           std::uint16_t length) override {
    // Starts at zero so that a value shorter than four bytes leaves the rest clear; a longer one
    // is cut to four. Setting a name again overwrites the earlier value.
    std::uint32_t v = 0;
    std::memcpy(&v, value, std::min<std::size_t>(length, 4));
    Script.Outputs.at(output).Settings[name] = v;
    return S_OK;
  }
  HRESULT GetAttributeByName(std::uint16_t* stream, const char16_t* name, WMT_ATTR_DATATYPE* type,
                             std::uint8_t* value, std::uint16_t* length) override {
    AttributeStreams.push_back(*stream);
    auto it = Script.Attributes.find(name);
    if (it == Script.Attributes.end()) return ASF_E_NOTFOUND;
    *type = WMT_TYPE_STRING;
    // A null `value` asks for the length in bytes, terminator included where the script has one: 6
    // for a terminated "AB". Unlike GetMediaType, a larger block than needed is accepted.
    if (!value) { *length = std::uint16_t(it->second.size()); return S_OK; }
    if (*length < it->second.size()) return ASF_E_BUFFERTOOSMALL;
    std::memcpy(value, it->second.data(), it->second.size());
    *length = std::uint16_t(it->second.size());
    return S_OK;
  }

  // Owns its bytes, so the pointer it gives out is good only until the last reference to the
  // buffer goes.
  class Buffer final : public TRefCounted<INSSBuffer> {
  public:
    explicit Buffer(std::vector<std::uint8_t> data) : Data(std::move(data)) {}
    HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    HRESULT GetBufferAndLength(std::uint8_t** buffer, std::uint32_t* length) override {
      *buffer = Data.data();
      *length = std::uint32_t(Data.size());
      return S_OK;
    }
    std::vector<std::uint8_t> Data;
  };

  FakeScript Script;
  int Refs = 0;
  int Closes = 0;
  int OutputPropsCalls = 0;
  TComPtr<IStream> Stream;
  std::vector<std::int64_t> OpenPositions;
  std::vector<std::pair<std::uint64_t, std::int64_t>> Ranges;
  std::vector<std::uint16_t> SampleStreams;
  std::vector<std::pair<std::uint16_t, bool>> ReadStreamSamples;
  std::vector<std::uint16_t> AttributeStreams;
};

// Installs a factory that makes a FakeReader from `Script` at every call (kept in `Readers`),
// with the real module out of reach; restores the loader's state at the end.
class FakeRuntime {
public:
  FakeRuntime() {
    FSavedPath = WMRuntimeModulePath();
    FSavedLoaded = WMRuntimeLoaded.load();
    FSavedCreate = WMCreateSyncReader.load();
    SetWMRuntimeModulePath("/nonexistent/marvok_media.so");
    WMRuntimeLoaded = false;
    // Set before the hook is swapped, and cleared after it is restored, so that Create does not
    // run with a null Current.
    Current = this;
    WMCreateSyncReader = &Create;
  }
  ~FakeRuntime() {
    WMCreateSyncReader = FSavedCreate;
    WMRuntimeLoaded = FSavedLoaded;
    SetWMRuntimeModulePath(FSavedPath);
    Current = nullptr;
  }
  // Needs at least one reader made; a failing CreateStatus adds none.
  FakeReader& Last() { return *Readers.back(); }

  FakeScript Script;
  HRESULT CreateStatus = S_OK;
  // Destroyed with the runtime whatever their counts, so whatever in the bridge still holds a
  // reader must let go first.
  std::vector<std::unique_ptr<FakeReader>> Readers;

private:
  static HRESULT Create(IUnknown*, std::uint32_t, IWMSyncReader** reader) {
    if (Current->CreateStatus != S_OK) return Current->CreateStatus;
    Current->Readers.push_back(std::make_unique<FakeReader>(Current->Script));
    FakeReader* r = Current->Readers.back().get();
    r->AddRef();
    *reader = r;
    return S_OK;
  }
  static inline FakeRuntime* Current = nullptr;
  std::string FSavedPath;
  bool FSavedLoaded = false;
  TWMCreateSyncReader FSavedCreate = nullptr;
};

// A stream over bytes in memory that records the seeks it is asked for.
class MemoryStream : public TStream {
public:
  explicit MemoryStream(std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(100)) : Bytes(std::move(bytes)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // Tested against the bytes asked for, before anything moves: with FailAt 50 and Pos 40, a read
    // of 10 succeeds, while one of 11 raises and leaves Pos at 40.
    if (FailAt >= 0 && Pos + count > FailAt) throw EAuException("Input/output error");
    // Cuts a read at the end of the bytes: 20 asked at 90 of 100 gives 10. A position past the end
    // gives 0 rather than a negative count.
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, std::int64_t(Bytes.size()) - Pos));
    if (n > 0) std::memcpy(buffer, Bytes.data() + Pos, std::size_t(n));
    Pos += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (Pos + count > std::int64_t(Bytes.size())) Bytes.resize(std::size_t(Pos + count));
    std::memcpy(Bytes.data() + Pos, buffer, std::size_t(count));
    Pos += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    Seeks.push_back({offset, origin});
    const std::int64_t from = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? Pos
                                                                 : std::int64_t(Bytes.size());
    Pos = from + offset;
    return Pos;
  }
  std::int64_t Size() override { return VirtualSize >= 0 ? VirtualSize : std::int64_t(Bytes.size()); }
  void SetSize(std::int64_t size) override { Bytes.resize(std::size_t(size)); }

  std::vector<std::uint8_t> Bytes;
  std::int64_t Pos = 0;
  // When not negative, this is what Size reports; reads and seeks from the end still go by Bytes.
  std::int64_t VirtualSize = -1;
  std::int64_t FailAt = -1;   // a read reaching this offset raises, as a bad sector would
  std::vector<std::pair<std::int64_t, TSeekOrigin>> Seeks;
};

}  // namespace marvok::testing
