#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/Resamplers.h"
#include "audio/formats/OutputFormats.h"

namespace marvok::convert {

enum class TCommand { Help, Version, Info, Convert, Standard, Tags };

struct TConvertOptions {
  TCommand Command = TCommand::Help;
  TCommand HelpOf = TCommand::Help;   // Help: the command whose help is asked for (Help: the overview)
  std::vector<std::string> Files;     // info, standard: the files; convert: INPUT and OUTPUT;
                                      // tags: its own arguments, unparsed
  bool Append = false;
  bool PlainHeader = false;
  bool NoClobber = false;             // convert, standard: an existing output is kept, skipped
  bool Quiet = false;                 // convert, standard: no progress line
  bool Json = false;                  // info, standard: JSON lines on standard output
  bool DryRun = false;                // standard: says what would be done, does nothing
  std::optional<std::int32_t> Rate;   // unset: the input's own rate
  std::int32_t Bits = 0;              // 0: the input's width
  std::int32_t Channels = 0;          // 0: the input's channels
  const TOutputFormat* Format = &DefaultOutputFormat();   // convert: one of OutputFormats()
  std::optional<std::uint16_t> BlockSize;
  std::int32_t Jobs = 0;              // standard: 0 means one per core the process may use
  std::string OutDir;                 // standard: empty means beside each input
  bool InPlace = false;               // standard: a result that takes its input's name replaces it
  std::string KeepOriginal;           // standard: where the copies of the inputs go
  std::string WorkDir;                // standard: where the intermediate files go; empty: memory, else beside each result
  TResamplerKind Resampler = TResamplerKind::Builtin;   // convert, standard
};

// The ranges the command line accepts.
inline constexpr std::int32_t MinRate = 5;
inline constexpr std::int32_t MaxRate = std::int32_t(MaxSampleRate);
// Blocks must hold more than their header; larger ones than this decode to more than the
// WAV reader's 16384-byte buffer, so Marvok could not read the file back.
inline constexpr std::int32_t MinBlockSize = 8;
inline constexpr std::int32_t MaxBlockSize = 4096;
inline constexpr std::int32_t MaxJobs = 256;

// Parses argv[1..]; raises EUsageError (platform/base/OptionParser.h) for anything it cannot
// accept.
TConvertOptions ParseCommandLine(const std::vector<std::string>& args);

}  // namespace marvok::convert
