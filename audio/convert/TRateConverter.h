#pragma once
#include <atomic>
#include <cstdint>

#include "audio/core/TAuConverter.h"

namespace marvok {

// A converter that changes only the sample rate, to OutSampleRate: the width and channels are
// the input's. The base of both resamplers, so that a chain sets the rate without knowing
// which one it has.
class TRateConverter : public TAuConverter {
public:
  explicit TRateConverter(TComponent* owner = nullptr) : TAuConverter(owner) {}

  int GetBitsPerSample() override;
  int GetChannels() override;
  int GetSampleRate() override;

  std::uint32_t OutSampleRate() const { return FOutSampleRate; }
  void SetOutSampleRate(std::uint32_t value) { FOutSampleRate = value; }

  // True while the running cycle hands the input's data on untouched (the rates give the same
  // blocks), for tests.
  bool PassThrough() const { return FPassThrough; }

protected:
  // What a cycle starts from: the input's shape and the rate asked for.
  struct TCycleShape {
    std::int32_t Bits = 0, Channels = 0, InRate = 0;
    std::uint32_t OutRate = 0;
  };
  // Starts the input's cycle and checks what every rate converter needs of it: a sample
  // width it takes, at most `maxChannels` channels, both rates at least 5 Hz.
  TCycleShape BeginCycle(std::int32_t maxChannels);
  // Ends the input's cycle, then lets go of this one's state (ReleaseCycle) even when the
  // input's end raised.
  void EndReadInternal() final;
  virtual void ReleaseCycle() = 0;
  // While passing through, the input's next data as they are, and true.
  bool PassOn(std::uint8_t*& data, std::int32_t& bytes) {
    if (!FPassThrough) return false;
    RequireInput().ReadData(data, bytes);
    return true;
  }

  // Read once at the start of a cycle.
  std::atomic<std::uint32_t> FOutSampleRate{0};
  bool FPassThrough = false;   // set by the cycle's start
};

}  // namespace marvok
