#pragma once
// The narrow interface between the audio library's reader bridge and the media decoder
// module: the operations of a synchronous media reader (outputs, PCM formats, header
// attributes, decoded sample buffers, positioning by time) over a stream the bridge supplies.
// Plain C++ types only; the module behind it is loaded at run time.
#include <cstdint>
#include <utility>

namespace marvok::media {

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT STG_E_FAILED = HRESULT(0xFFFFFFFFu);   // the stream adapter's failure code
// A read of the stream failed (a bad sector, a vanished disk): told apart from its end, where
// the adapter's Read gives STG_E_FAILED with nothing read.
constexpr HRESULT STG_E_READFAULT = HRESULT(0x8003001Eu);
constexpr HRESULT NS_E_PROTECTED_CONTENT = HRESULT(0xC00D0BBDu);
constexpr HRESULT NS_E_NO_MORE_SAMPLES = HRESULT(0xC00D0BCFu);
constexpr HRESULT ASF_E_NOTFOUND = HRESULT(0xC00D07F0u);
constexpr HRESULT ASF_E_BUFFERTOOSMALL = HRESULT(0xC00D07F1u);

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Text = {0x73747874, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// The wave format description an audio media type points to.
struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};

// A media type; `pbFormat` points to `cbFormat` bytes that follow the record in the same
// block (GetMediaType fills one block of the size it reports).
struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  std::int32_t bFixedSizeSamples;
  std::int32_t bTemporalCompression;
  std::uint32_t lSampleSize;
  GUID formattype;
  void* pUnk;
  std::uint32_t cbFormat;
  std::uint8_t* pbFormat;
};

enum WMT_ATTR_DATATYPE : std::uint32_t {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

// Description of a stream: only the size and the lock support are ever filled.
struct STATSTG {
  char16_t* pwcsName;
  std::uint32_t type;
  std::uint64_t cbSize;
  std::uint64_t mtime, ctime, atime;
  std::uint32_t grfMode;
  std::uint32_t grfLocksSupported;
  GUID clsid;
  std::uint32_t grfStateBits;
  std::uint32_t reserved;
};

// Reference-counted objects: AddRef raises the count, Release lowers it and frees the object
// at zero.
class IUnknown {
public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

protected:
  virtual ~IUnknown() = default;
};

constexpr std::uint32_t STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2;

class IStream : public IUnknown {
public:
  virtual HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
  virtual HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) = 0;
  virtual HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read,
                         std::uint64_t* written) = 0;
  virtual HRESULT Commit(std::uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
  virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
  virtual HRESULT Stat(STATSTG* description, std::uint32_t flags) = 0;
  virtual HRESULT Clone(IStream** stream) = 0;
};

class INSSBuffer : public IUnknown {
public:
  virtual HRESULT GetBufferAndLength(std::uint8_t** buffer, std::uint32_t* length) = 0;
};

class IWMOutputMediaProps : public IUnknown {
public:
  // With a null `type`, stores the size in bytes of the block the media type needs.
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, std::uint32_t* size) = 0;
};

class IWMHeaderInfo : public IUnknown {
public:
  // Stream 0 is the whole file. With a null `value`, stores the value's size in `length`.
  virtual HRESULT GetAttributeByName(std::uint16_t* streamNumber, const char16_t* name,
                                     WMT_ATTR_DATATYPE* type, std::uint8_t* value,
                                     std::uint16_t* length) = 0;
};

class IWMSyncReader : public IUnknown {
public:
  virtual HRESULT OpenStream(IStream* stream) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT SetRange(std::uint64_t start, std::int64_t duration) = 0;   // 100-ns units
  virtual HRESULT GetNextSample(std::uint16_t streamNumber, INSSBuffer** sample,
                                std::uint64_t* sampleTime, std::uint64_t* duration,
                                std::uint32_t* flags, std::uint32_t* outputNumber,
                                std::uint16_t* streamOfSample) = 0;
  virtual HRESULT SetReadStreamSamples(std::uint16_t streamNumber, bool compressed) = 0;
  virtual HRESULT GetStreamNumberForOutput(std::uint32_t output, std::uint16_t* streamNumber) = 0;
  virtual HRESULT GetOutputCount(std::uint32_t* outputs) = 0;
  virtual HRESULT GetOutputProps(std::uint32_t output, IWMOutputMediaProps** props) = 0;
  virtual HRESULT SetOutputProps(std::uint32_t output, IWMOutputMediaProps* props) = 0;
  virtual HRESULT GetOutputFormatCount(std::uint32_t output, std::uint32_t* formats) = 0;
  virtual HRESULT GetOutputFormat(std::uint32_t output, std::uint32_t format,
                                  IWMOutputMediaProps** props) = 0;
  virtual HRESULT SetOutputSetting(std::uint32_t output, const char16_t* name,
                                   WMT_ATTR_DATATYPE type, const std::uint8_t* value,
                                   std::uint16_t length) = 0;
};

// The factory the module exports under the name "WMCreateSyncReader".
using TWMCreateSyncReader = HRESULT (*)(IUnknown* certificate, std::uint32_t rights,
                                        IWMSyncReader** reader);

// An owning counted reference: releases what it holds when it goes.
template <class T>
class TComPtr {
public:
  TComPtr() = default;
  TComPtr(const TComPtr& other) : FPtr(other.FPtr) { if (FPtr) FPtr->AddRef(); }
  TComPtr(TComPtr&& other) noexcept : FPtr(other.FPtr) { other.FPtr = nullptr; }
  template <class U>
  TComPtr(TComPtr<U>&& other) noexcept : FPtr(other.Detach()) {}   // to a base interface
  TComPtr& operator=(TComPtr other) noexcept { std::swap(FPtr, other.FPtr); return *this; }
  ~TComPtr() { Reset(); }
  // Takes over a reference the caller already holds (an out-parameter's).
  static TComPtr Attach(T* p) { TComPtr c; c.FPtr = p; return c; }
  // Adds a reference of its own.
  static TComPtr Share(T* p) { if (p) p->AddRef(); return Attach(p); }
  void Reset() { if (FPtr) { T* p = FPtr; FPtr = nullptr; p->Release(); } }
  T** Out() { Reset(); return &FPtr; }   // for out-parameters
  T* Detach() { T* p = FPtr; FPtr = nullptr; return p; }   // hands the reference on
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

private:
  T* FPtr = nullptr;
};

}  // namespace marvok::media
