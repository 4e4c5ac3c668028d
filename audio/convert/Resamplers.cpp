/*
 * Turns a resampler's name into its kind and builds a converter of that kind, with its input and
 * output rate already set.
 */
#include "audio/convert/Resamplers.h"

#include "audio/convert/TFastResampler.h"
#include "audio/convert/TSoxrResampler.h"

namespace marvok {

std::optional<TResamplerKind> ResamplerKindNamed(std::string_view name) {
  if (name == "builtin") return TResamplerKind::Builtin;
  if (name == "soxr") return TResamplerKind::Soxr;
  return std::nullopt;
}

TRateConverter* CreateResampler(TComponent& owner, TResamplerKind kind, TAuInput* input, std::uint32_t rate) {
  // The two classes are distinct pointer types, so one branch is cast to give the conditional a
  // common type.
  TRateConverter* resampler = kind == TResamplerKind::Soxr ? static_cast<TRateConverter*>(owner.Create<TSoxrResampler>())
                                                           : owner.Create<TFastResampler>();
  resampler->SetInput(input);
  resampler->SetOutSampleRate(rate);
  return resampler;
}

}  // namespace marvok
