/*
 * Brackets a resampler's read cycle. BeginCycle starts the input before asking for its format,
 * then returns the checked shape from which the derived class sets up its buffers. EndReadInternal
 * ends the input first and the derived class's state after it.
 */
#include "audio/convert/TRateConverter.h"

#include <string>

#include "audio/convert/FormatChecks.h"

namespace marvok {

int TRateConverter::GetBitsPerSample() { return RequireInput().GetBitsPerSample(); }
int TRateConverter::GetChannels() { return RequireInput().GetChannels(); }
int TRateConverter::GetSampleRate() {
  RequireInput();
  return static_cast<int>(FOutSampleRate.load());
}

TRateConverter::TCycleShape TRateConverter::BeginCycle(std::int32_t maxChannels) {
  TAuInput& input = RequireInput();
  Busy = true;
  input.BeginRead();
  TCycleShape shape;
  shape.Bits = input.GetBitsPerSample();
  shape.Channels = input.GetChannels();
  shape.InRate = input.GetSampleRate();
  shape.OutRate = FOutSampleRate;
  RequireSampleWidth(shape.Bits, "input");
  RequireChannels(shape.Channels, maxChannels);
  // Blocks are a fifth of a second in integer frames: 5 Hz gives 5 / 5 = 1 frame, 4 Hz would give
  // none.
  if (shape.InRate < 5 || shape.OutRate < 5)
    throw EAuException("Unsupported sample rate: " +
                       std::to_string(shape.InRate < 5 ? std::int64_t(shape.InRate) : std::int64_t(shape.OutRate)) +
                       " Hz (at least 5 Hz expected)");
  return shape;
}

void TRateConverter::EndReadInternal() {
  struct Cleanup {
    TRateConverter& self;
    ~Cleanup() {
      self.ReleaseCycle();
      self.FPassThrough = false;
      self.Busy = false;
    }
  } cleanup{*this};
  // With no input there is nothing to end, yet the cleanup still runs.
  if (FInput) FInput->EndRead();
}

}  // namespace marvok
