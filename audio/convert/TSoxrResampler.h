#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/convert/TRateConverter.h"

struct soxr;

namespace marvok {

// Changes the sample rate to OutSampleRate with libsoxr at its very high quality, keeping
// width and channels: the high-quality choice beside TFastResampler, slower to design and
// far cleaner (no images or aliases above the noise of 16-bit samples). The output is
// time-aligned with the input (the filter's delay is cut) and holds exactly
// round(input frames x OutSampleRate / input rate) frames: the filter's tail is flushed at
// the end of the input. At the same rate the data passes through untouched. One resampler
// per read cycle, fed a fifth of a second of input at a time.
class TSoxrResampler : public TRateConverter {
public:
  explicit TSoxrResampler(TComponent* owner = nullptr);
  ~TSoxrResampler() override;

protected:
  void BeginReadInternal() override;
  void ReleaseCycle() override;
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override;

private:
  struct TSoxrDelete {
    void operator()(soxr* resampler) const;
  };

  bool ProduceBlock();
  void Resample(const float* in, std::size_t frames);
  void Flush();
  void PutOut();

  // The read cycle's state.
  std::uint16_t FBytesPerSample = 0, FFrameBytes = 0, FChannels = 0;
  std::uint32_t FInRate = 0;
  bool FInputEnded = false, FFlushed = false;
  std::int32_t FInBlockFrames = 0;
  std::int64_t FFramesIn = 0, FFramesOut = 0;   // input frames taken, output frames made
  std::vector<std::uint8_t> FInBytes, FOutBytes;
  std::vector<float> FInFloats, FOutFloats;
  std::size_t FOutFrames = 0;                   // frames of FOutFloats in use
  std::int32_t FBlockEnd = 0, FReadOffset = 0;
  std::unique_ptr<soxr, TSoxrDelete> FSoxr;
};

}  // namespace marvok
