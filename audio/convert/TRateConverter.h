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

protected:
  // Read once at the start of a cycle.
  std::atomic<std::uint32_t> FOutSampleRate{0};
};

}  // namespace marvok
