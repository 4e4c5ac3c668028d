/*
 * Joins a command's own option rules with the shared ones for one parse, after which the command
 * offers each parsed option to TakeRunOption before its own switch. Shared ids start at 1000, so
 * the two switches cannot claim the same option. A value that cannot be accepted ends in
 * EUsageError.
 */
#include "tools/convert/CommandOptions.h"

#include <charconv>

#include "platform/base/Messages.h"

namespace marvok::convert {
namespace {

enum TSharedOptionId { oNoClobber = FirstSharedOptionId, oQuiet, oResampler, oHelp };

constexpr TOptionRule RunRules[] = {
    {"no-clobber", 'n', false, oNoClobber}, {"quiet", 'q', false, oQuiet}, {"resampler", 0, true, oResampler}};
constexpr TOptionRule HelpRule = {"help", 'h', false, oHelp};

TResamplerKind ParseResampler(const TParsedOption& option) {
  const auto kind = ResamplerKindNamed(*option.Value);
  if (!kind) throw EUsageError(Filled(_("{0} must be builtin or soxr, not '{1}'"), {option.Name, *option.Value}));
  return *kind;
}

}  // namespace

TParsedLine ParseCommandOptions(const std::vector<std::string>& args, std::span<const TOptionRule> own,
                                bool runOptions) {
  std::vector<TOptionRule> rules(own.begin(), own.end());
  if (runOptions) rules.insert(rules.end(), std::begin(RunRules), std::end(RunRules));
  rules.push_back(HelpRule);
  return ParseOptions(args, rules);
}

bool AskedForHelp(const TParsedLine& line) {
  for (const TParsedOption& option : line.Options)
    if (option.Id == oHelp) return true;
  return false;
}

bool TakeRunOption(TRunOptions& o, const TParsedOption& option) {
  switch (option.Id) {
    case oNoClobber: o.NoClobber = true; return true;
    case oQuiet: o.Quiet = true; return true;
    case oResampler: o.Resampler = ParseResampler(option); return true;
    // Nothing in `o` has changed here, so the caller can try its own options; oHelp also ends
    // here, since AskedForHelp looks for it.
    default: return false;
  }
}

std::int64_t ParseNumber(const TParsedOption& option) {
  const std::string& text = *option.Value;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use: "12k" gives 12 with ptr before end, and
  // is refused. A number beyond 64 bits sets ec.
  if (ec != std::errc() || ptr != end || text.empty())
    throw EUsageError(Filled(_("{0}: '{1}' is not a whole number"), {option.Name, text}));
  return value;
}

}  // namespace marvok::convert
