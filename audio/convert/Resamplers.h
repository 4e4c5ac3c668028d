#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace marvok {

class TAuInput;
class TComponent;
class TRateConverter;

// The two resamplers: the built-in one (TFastResampler, the default, whose bytes stay as they
// are) and the high-quality one (TSoxrResampler).
enum class TResamplerKind { Builtin, Soxr };

// The kind a name gives, as the command line takes it ("builtin", "soxr"); none for another.
std::optional<TResamplerKind> ResamplerKindNamed(std::string_view name);

// A resampler of `kind`, owned by `owner`, reading `input` and putting out `rate` Hz.
TRateConverter* CreateResampler(TComponent& owner, TResamplerKind kind, TAuInput* input, std::uint32_t rate);

}  // namespace marvok
