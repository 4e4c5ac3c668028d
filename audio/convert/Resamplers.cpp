#include "audio/convert/Resamplers.h"

#include "audio/convert/TFastResampler.h"
#include "audio/convert/TSoxrResampler.h"

namespace marvok {

std::optional<TResamplerKind> ResamplerKindNamed(std::string_view name) {
  if (name == "builtin") return TResamplerKind::Builtin;
  if (name == "soxr") return TResamplerKind::Soxr;
  return std::nullopt;
}

TAuConverter* CreateResampler(TComponent& owner, TResamplerKind kind, TAuInput* input, std::uint32_t rate) {
  if (kind == TResamplerKind::Soxr) {
    auto* resampler = owner.Create<TSoxrResampler>();
    resampler->SetInput(input);
    resampler->SetOutSampleRate(rate);
    return resampler;
  }
  auto* resampler = owner.Create<TFastResampler>();
  resampler->SetInput(input);
  resampler->SetOutSampleRate(rate);
  return resampler;
}

}  // namespace marvok
