/*
 * Turns the words after "standard" into TStandardOptions. Each parsed option is offered to
 * TakeRunOption first and then to the switch here, and rules that span several options are checked
 * once all are taken.
 */
#include "tools/convert/StandardOptions.h"

#include <algorithm>

#include "platform/base/Messages.h"
#include "platform/base/OptionParser.h"

namespace marvok::convert {
namespace {

enum TOptionId { oJobs, oOutDir, oKeep, oWorkDir, oInPlace, oDryRun, oJson };

// The three folder cases below dereference Value, so their rows must keep `true` in the third
// place.
constexpr TOptionRule StandardRules[] = {
    {"jobs", 'j', true, oJobs},         {"out-dir", 'o', true, oOutDir}, {"keep-original", 'k', true, oKeep},
    {"work-dir", 'w', true, oWorkDir},   {"in-place", 0, false, oInPlace},
    {"dry-run", 0, false, oDryRun},      {"json", 0, false, oJson},
};

std::int32_t ParseJobs(const TParsedOption& option) {
  const std::int64_t v = ParseNumber(option);
  // Checked at 64 bits before narrowing, as 4294967297 would otherwise become 1.
  if (v < 1 || v > MaxJobs)
    throw EUsageError(Filled(_("{0} must be from 1 to {1}, not {2}"),
                             {option.Name, std::to_string(MaxJobs), std::to_string(v)}));
  return std::int32_t(v);
}

void TakeStandardOption(TStandardOptions& o, const TParsedOption& option) {
  if (TakeRunOption(o, option)) return;
  switch (option.Id) {
    case oJobs: o.Jobs = ParseJobs(option); break;
    case oOutDir: o.OutDir = *option.Value; break;
    case oKeep: o.KeepOriginal = *option.Value; break;
    case oWorkDir: o.WorkDir = *option.Value; break;
    case oInPlace: o.InPlace = true; break;
    case oDryRun: o.DryRun = true; break;
    case oJson: o.Json = true; break;
    default: break;
  }
}

}  // namespace

std::optional<TStandardOptions> ParseStandardOptions(const std::vector<std::string>& args) {
  const TParsedLine line = ParseCommandOptions(args, StandardRules, true);
  // Returned before the checks below, so --help needs no FILE.
  if (AskedForHelp(line)) return std::nullopt;
  TStandardOptions o;
  for (const TParsedOption& option : line.Options) TakeStandardOption(o, option);
  // An empty OutDir means beside each input, so an empty name given to -o must be told apart from
  // no -o at all.
  if (o.OutDir.empty() && std::any_of(line.Options.begin(), line.Options.end(), [](auto& x) { return x.Id == oOutDir; }))
    throw EUsageError(_("--out-dir needs a folder name"));
  if (o.InPlace && o.NoClobber) throw EUsageError(_("--in-place and --no-clobber exclude each other"));
  o.Files = line.Operands;
  if (o.Files.empty()) throw EUsageError(_("standard needs at least one FILE"));
  return o;
}

}  // namespace marvok::convert
