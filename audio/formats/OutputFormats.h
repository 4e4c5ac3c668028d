#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/core/TAuFileOut.h"
#include "platform/base/Component.h"

namespace marvok {

// What a front end asks of an output besides its format. A format uses what applies to it.
struct TOutputSettings {
  std::string FileName;
  int FileHandle = -1;                       // a file the caller holds open: TAuFileOut::SetFileHandle
  bool Append = false;                       // foAppend instead of foRewrite
  bool PlainHeader = false;                  // WAV PCM: the 44-byte header for any shape
  std::optional<std::uint16_t> BlockSize;    // formats coded in blocks; unset: the format's own
};

// One output format, by the name a front end asks for it. A new format is a TAuFileOut
// subclass of its own and one row of the table behind OutputFormats().
struct TOutputFormat {
  std::string_view Name;      // "pcm", "ima-adpcm": the value of convert's --format
  std::int32_t CodedBits;     // the only sample width it codes; 0: any the pipeline gives
  bool HasBlocks;             // takes TOutputSettings::BlockSize
  bool WritesToPipes;         // its header is final when written (nothing to patch at the end)
  // The output, owned by `owner` and set up from `settings`; its Input is the caller's to set.
  TAuFileOut* (*Create)(TComponent& owner, const TOutputSettings& settings);
  // Why input of this shape cannot be written with `settings` (the text the output's run
  // would raise), or empty: checked before anything is opened.
  std::string (*Refusal)(std::int32_t channels, std::int32_t bits, const TOutputSettings& settings);
};

// Every format, the default (WAV PCM) first.
std::span<const TOutputFormat> OutputFormats();
const TOutputFormat& DefaultOutputFormat();
// The format named `name`, or nullptr.
const TOutputFormat* FindOutputFormat(std::string_view name);
// The names of the formats `which` takes, for a message: "pcm or ima-adpcm".
std::string OutputFormatNames(bool (*which)(const TOutputFormat&) = nullptr);

}  // namespace marvok
