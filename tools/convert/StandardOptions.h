#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/convert/CommandOptions.h"

namespace marvok::convert {

// `standard`'s options.
struct TStandardOptions : TRunOptions {
  std::vector<std::string> Files;   // the files and folders
  bool Json = false;                // JSON lines on standard output
  bool DryRun = false;              // says what would be done, does nothing
  std::int32_t Jobs = 0;            // 0 means one per core the process may use
  std::string OutDir;               // empty means beside each input
  bool InPlace = false;             // a result that takes its input's name replaces it
  std::string KeepOriginal;         // where the copies of the inputs go
  std::string WorkDir;              // where the intermediate files go; empty: memory, else beside each result
};

inline constexpr std::int32_t MaxJobs = 256;

// The words after "standard"; empty when --help was asked for. Raises EUsageError
// (platform/base/OptionParser.h) for anything it cannot accept.
std::optional<TStandardOptions> ParseStandardOptions(const std::vector<std::string>& args);

}  // namespace marvok::convert
