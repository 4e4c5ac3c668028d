/*
 * Describes one output format as a self-contained block: the media type and, for PCM, a wave
 * format right behind it. Callers use GetMediaType twice, first for the size, then for the block;
 * nothing changes after construction, so both calls agree.
 */
#pragma once
#include <cstring>

#include "platform/media/TRefCounted.h"

namespace marvok::media {

// One output format: a media type and, for PCM, its wave format.
struct TPcmFormat {
  // The reader takes zero to mean an output without PCM formats.
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint16_t BitsPerSample = 0;
  bool operator==(const TPcmFormat&) const = default;
};

// The properties of an output format, reporting its media type in one block.
class TMediaProps final : public TRefCounted<IWMOutputMediaProps> {
public:
  explicit TMediaProps(const GUID& majorType) : FMajorType(majorType) {}
  explicit TMediaProps(const TPcmFormat& pcm) : FMajorType(MEDIATYPE_Audio), FPcm(pcm), FIsPcm(true) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IWMOutputMediaProps*>(this);
    return S_OK;
  }

  HRESULT GetMediaType(WM_MEDIA_TYPE* type, std::uint32_t* size) override {
    if (!size) return E_POINTER;
    const std::uint32_t needed = sizeof(WM_MEDIA_TYPE) + (FIsPcm ? sizeof(WAVEFORMATEX) : 0);
    if (!type) {
      *size = needed;
      return S_OK;
    }
    // A short block is left unwritten; only the needed size comes back, for a retry.
    if (*size < needed) {
      *size = needed;
      return ASF_E_BUFFERTOOSMALL;
    }
    WM_MEDIA_TYPE mt{};
    mt.majortype = FMajorType;
    mt.formattype = FORMAT_None;
    if (FIsPcm) {
      WAVEFORMATEX wf{};
      wf.wFormatTag = WAVE_FORMAT_PCM;
      wf.nChannels = FPcm.Channels;
      wf.nSamplesPerSec = FPcm.SampleRate;
      wf.wBitsPerSample = FPcm.BitsPerSample;
      // Bytes per frame: 2 channels at 16 bits give 4, and at 44100 Hz 176400 bytes a second.
      wf.nBlockAlign = std::uint16_t(FPcm.Channels * (FPcm.BitsPerSample / 8));
      wf.nAvgBytesPerSec = wf.nBlockAlign * FPcm.SampleRate;
      mt.subtype = MEDIASUBTYPE_PCM;
      mt.bFixedSizeSamples = 1;
      mt.lSampleSize = wf.nBlockAlign;
      mt.formattype = FORMAT_WaveFormatEx;
      mt.cbFormat = sizeof(WAVEFORMATEX);
      // Points into the caller's block, so it is valid only while that block lives and stays put.
      mt.pbFormat = reinterpret_cast<std::uint8_t*>(type + 1);
      std::memcpy(mt.pbFormat, &wf, sizeof wf);
    }
    *type = mt;
    *size = needed;
    return S_OK;
  }

private:
  GUID FMajorType;
  TPcmFormat FPcm;
  // While false, FPcm keeps its zeros and is not read.
  bool FIsPcm = false;
};

}  // namespace marvok::media
