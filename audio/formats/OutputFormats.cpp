/*
 * Keeps the table of output formats and answers questions about it. Each row pairs a name and its
 * limits with two functions: one tells why an input shape is refused, the other builds the output.
 * Both rows build a TWaveOut through CreateWaveOut and differ in the WAV type and block size.
 */
#include "audio/formats/OutputFormats.h"

#include <array>

#include "audio/wave/TWaveOut.h"

namespace marvok {

namespace {

// What every WAV kind takes from the settings; the kind itself is the row's.
TWaveOut* CreateWaveOut(TComponent& owner, const TOutputSettings& s, TWavType type) {
  auto* out = owner.Create<TWaveOut>();
  out->SetFileName(s.FileName);
  out->SetFileHandle(s.FileHandle);
  out->SetFileMode(s.Append ? TFileOutputMode::foAppend : TFileOutputMode::foRewrite);
  out->CreateNonMsHeaders = s.PlainHeader;
  out->SetWavType(type);
  return out;
}

// Canonical PCM, or extensible where there are more than 2 channels or 16 bits and no plain
// header is asked for (TWaveOut chooses).
TAuFileOut* CreatePcm(TComponent& owner, const TOutputSettings& s) {
  return CreateWaveOut(owner, s, TWavType::wtPCM);
}

std::string NoRefusal(std::int32_t, std::int32_t, const TOutputSettings&) { return {}; }

TAuFileOut* CreateImaAdpcm(TComponent& owner, const TOutputSettings& s) {
  TWaveOut* out = CreateWaveOut(owner, s, TWavType::wtDVIADPCM);
  // When unset, the output keeps its own block size; ImaAdpcmRefusal then checks with
  // DefaultBlockSize, so the two must agree.
  if (s.BlockSize) out->SetBlockSize(*s.BlockSize);
  return out;
}

std::string ImaAdpcmRefusal(std::int32_t channels, std::int32_t bits, const TOutputSettings& s) {
  return TWaveOut::FormatRefusal(TWavType::wtDVIADPCM, channels, bits,
                                 s.BlockSize.value_or(TWaveOut::DefaultBlockSize));
}

// Order matters: the first row is the default, and names are listed in this order.
constexpr std::array<TOutputFormat, 2> Formats{{
    {"pcm", 0, false, true, CreatePcm, NoRefusal},
    {"ima-adpcm", 16, true, false, CreateImaAdpcm, ImaAdpcmRefusal},
}};

}  // namespace

std::span<const TOutputFormat> OutputFormats() { return Formats; }

const TOutputFormat& DefaultOutputFormat() { return Formats.front(); }

// The match is exact, case included: "PCM" finds nothing.
const TOutputFormat* FindOutputFormat(std::string_view name) {
  for (const TOutputFormat& format : Formats)
    if (format.Name == name) return &format;
  return nullptr;
}

std::string OutputFormatNames(bool (*which)(const TOutputFormat&)) {
  std::string names;
  std::size_t listed = 0, count = 0;
  // Counted first so that the last name can be told apart: three names a, b, c give "a, b or c",
  // one stands alone, and none gives an empty string.
  for (const TOutputFormat& format : Formats)
    if (!which || which(format)) ++count;
  for (const TOutputFormat& format : Formats) {
    if (which && !which(format)) continue;
    if (listed > 0) names += listed + 1 == count ? " or " : ", ";
    names += format.Name;
    ++listed;
  }
  return names;
}

}  // namespace marvok
