#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/convert/FormatChecks.h"
#include "audio/formats/OutputFormats.h"
#include "tools/convert/CommandOptions.h"

namespace marvok::convert {

// `convert`'s options; the checks and the writer of a command that writes an OUTPUT
// (CommandOutput.h) read them.
struct TConvertOptions : TRunOptions {
  std::vector<std::string> Files;     // INPUT and OUTPUT
  bool Append = false;
  bool PlainHeader = false;
  std::optional<std::int32_t> Rate;   // unset: the input's own rate
  std::int32_t Bits = 0;              // 0: the input's width
  std::int32_t Channels = 0;          // 0: the input's channels
  const TOutputFormat* Format = &DefaultOutputFormat();   // one of OutputFormats()
  std::optional<std::uint16_t> BlockSize;
};

// The ranges the command line accepts.
inline constexpr std::int32_t MinRate = 5;
inline constexpr std::int32_t MaxRate = std::int32_t(MaxSampleRate);
// Blocks must hold more than their header; larger ones than this decode to more than the
// WAV reader's 16384-byte buffer, so Marvok could not read the file back.
inline constexpr std::int32_t MinBlockSize = 8;
inline constexpr std::int32_t MaxBlockSize = 4096;

// The words after "convert"; empty when --help was asked for. Raises EUsageError
// (platform/base/OptionParser.h) for anything it cannot accept.
std::optional<TConvertOptions> ParseConvertOptions(const std::vector<std::string>& args);

}  // namespace marvok::convert
