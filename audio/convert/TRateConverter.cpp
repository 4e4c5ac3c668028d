#include "audio/convert/TRateConverter.h"

namespace marvok {

int TRateConverter::GetBitsPerSample() { return RequireInput().GetBitsPerSample(); }
int TRateConverter::GetChannels() { return RequireInput().GetChannels(); }
int TRateConverter::GetSampleRate() {
  RequireInput();
  return static_cast<int>(FOutSampleRate.load());
}

}  // namespace marvok
