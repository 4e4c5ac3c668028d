#include "audio/convert/TRateConverter.h"

namespace marvok {

int TRateConverter::GetBitsPerSample() { return RequireInput().GetBitsPerSample(); }
int TRateConverter::GetChannels() { return RequireInput().GetChannels(); }
int TRateConverter::GetSampleRate() {
  RequireInput();
  return static_cast<int>(FOutSampleRate.load());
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
  if (FInput) FInput->EndRead();
}

}  // namespace marvok
