#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/convert/Resamplers.h"
#include "platform/base/OptionParser.h"

namespace marvok::convert {

// What the commands' own parsers share: --help, whole numbers, and the options that more
// than one command takes with one meaning (-n, -q, --resampler), parsed here once.

// A parsed command, ready to run; returns the exit status.
using TCommandRun = std::function<int()>;

// The run options of the commands that write results (convert, standard).
struct TRunOptions {
  bool NoClobber = false;   // an existing result is kept, skipped
  bool Quiet = false;       // no progress display
  TResamplerKind Resampler = TResamplerKind::Builtin;
};

// The ids of the shared options sit above every command's own (which start at 0).
inline constexpr int FirstSharedOptionId = 1000;

// Parses a command's words with its `own` rules, then the run options when `runOptions`, then
// --help: in that order, as glibc's abbreviation search sees them.
TParsedLine ParseCommandOptions(const std::vector<std::string>& args, std::span<const TOptionRule> own,
                                bool runOptions);

bool AskedForHelp(const TParsedLine& line);

// Takes -n, -q or --resampler into `o`; false for any other option.
bool TakeRunOption(TRunOptions& o, const TParsedOption& option);

// The option's value as a whole number, or EUsageError.
std::int64_t ParseNumber(const TParsedOption& option);

}  // namespace marvok::convert
