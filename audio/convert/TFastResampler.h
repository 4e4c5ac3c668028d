#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/convert/TChebyshevCascade.h"
#include "audio/core/TAuConverter.h"

namespace marvok {

// Changes the sample rate to OutSampleRate, keeping width and channels. Works in blocks of a
// fifth of a second: raising repeats frames (zero-order hold) and then low-pass filters at
// the output rate; lowering filters at the input rate and then drops frames. The filter is a
// 4-pole Chebyshev low-pass applied as four identical cascaded stages whose state carries
// across blocks. When both rates give the same block size the data passes through untouched.
class TFastResampler : public TAuConverter {
public:
  static constexpr std::int32_t kMaxChannels = 8;
  static constexpr std::uint32_t kMaxSampleRate = 768000;   // highest rate resampled

  explicit TFastResampler(TComponent* owner = nullptr) : TAuConverter(owner) {}

  int GetBitsPerSample() override;
  int GetChannels() override;
  int GetSampleRate() override;

  std::uint32_t OutSampleRate() const { return FOutSampleRate; }
  void SetOutSampleRate(std::uint32_t value) { FOutSampleRate = value; }

  // The cycle's design, for tests and benchmarks: true while passing through.
  bool PassThrough() const { return FPassThrough; }
  std::uint32_t BufferFrames() const { return FBufferFrames; }
  const TChebyshevCascade& Filter() const { return FFilter; }

protected:
  void BeginReadInternal() override;
  void EndReadInternal() override;
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override;

private:
  TAuInput& RequireInput() const;
  bool ProduceBlock();
  std::int32_t RepeatFrames(std::int32_t frames);
  std::int32_t PickFrames(std::int32_t frames);
  void MapFrames();
  std::int32_t MappedFrames(std::int32_t frames) const;
  void RunStages(std::int32_t frames);
  float* StageIn(std::int32_t channel) { return FStageIn.data() + std::size_t(channel) * FBufferFrames; }
  float* StageOut(std::int32_t channel) { return FStageOut.data() + std::size_t(channel) * FBufferFrames; }
  void ReleaseBuffers();

  std::atomic<std::uint32_t> FOutSampleRate{0};

  // The read cycle's state.
  std::uint16_t FBytesPerSample = 0, FFrameBytes = 0, FChannels = 0;
  std::uint32_t FInBlockFrames = 0, FOutBlockFrames = 0;
  std::int64_t FInBlockBytes = 0, FOutBlockBytes = 0;
  bool FPassThrough = false;
  std::uint32_t FBufferFrames = 0;
  std::vector<std::uint8_t> FByteBuffer;   // the input block, then the output block
  std::vector<float> FFloatBuffer;         // interleaved
  std::vector<float> FStageIn, FStageOut;  // per channel, what enters and leaves the filter
  // The frame pattern of a full block, the same in every block since the counters restart:
  // raising, the input frame each output frame repeats; lowering, the input frames kept. A
  // short block uses the part of it that lies within its frames.
  std::vector<std::int32_t> FFrameMap;
  TChebyshevCascade FFilter;
  std::int32_t FBlockEnd = 0, FReadOffset = 0;
};

}  // namespace marvok
