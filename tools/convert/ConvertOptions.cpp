#include "tools/convert/ConvertOptions.h"

#include <algorithm>
#include <charconv>

#include "platform/base/Messages.h"
#include "platform/base/OptionParser.h"

namespace marvok::convert {

namespace {

enum TOptionId { oAppend, oPlain, oRate, oBits, oChannels, oFormat, oBlockSize, oNoClobber, oQuiet, oJson, oHelp, oVersion, oJobs, oOutDir, oKeep, oWorkDir, oInPlace, oDryRun, oResampler };

constexpr TOptionRule HelpOption = {"help", 'h', false, oHelp};

constexpr TOptionRule ConvertRules[] = {
    {"append", 'a', false, oAppend},        {"plain-header", 'p', false, oPlain},
    {"rate", 'r', true, oRate},             {"bits", 'b', true, oBits},
    {"channels", 'c', true, oChannels},     {"format", 'f', true, oFormat},
    {"block-size", 's', true, oBlockSize},  {"no-clobber", 'n', false, oNoClobber},
    {"quiet", 'q', false, oQuiet},          {"resampler", 0, true, oResampler},
    HelpOption,
};

constexpr TOptionRule GlobalRules[] = {HelpOption, {"version", 'V', false, oVersion}};

constexpr TOptionRule StandardRules[] = {
    {"jobs", 'j', true, oJobs},         {"out-dir", 'o', true, oOutDir}, {"keep-original", 'k', true, oKeep},
    {"work-dir", 'w', true, oWorkDir},   {"in-place", 0, false, oInPlace},
    {"dry-run", 0, false, oDryRun},      {"json", 0, false, oJson},
    {"no-clobber", 'n', false, oNoClobber}, {"quiet", 'q', false, oQuiet},
    {"resampler", 0, true, oResampler},     HelpOption,
};

constexpr TOptionRule InfoRules[] = {{"json", 0, false, oJson}, HelpOption};

TResamplerKind ParseResampler(const TParsedOption& option) {
  const auto kind = ResamplerKindNamed(*option.Value);
  if (!kind) throw EUsageError(Filled(_("{0} must be builtin or soxr, not '{1}'"), {option.Name, *option.Value}));
  return *kind;
}

std::int64_t ParseNumber(const TParsedOption& option) {
  const std::string& text = *option.Value;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    throw EUsageError(Filled(_("{0}: '{1}' is not a whole number"), {option.Name, text}));
  return value;
}

void TakeConvertOption(TConvertOptions& o, const TParsedOption& option) {
  const std::string& name = option.Name;
  switch (option.Id) {
    case oAppend: o.Append = true; break;
    case oPlain: o.PlainHeader = true; break;
    case oNoClobber: o.NoClobber = true; break;
    case oQuiet: o.Quiet = true; break;
    case oResampler: o.Resampler = ParseResampler(option); break;
    case oRate: {
      const std::int64_t v = ParseNumber(option);
      if (v < MinRate || v > MaxRate)
        throw EUsageError(Filled(_("{0} must be between {1} and {2} Hz, not {3}"),
                                 {name, std::to_string(MinRate), std::to_string(MaxRate), std::to_string(v)}));
      o.Rate = std::int32_t(v);
      break;
    }
    case oBits: {
      const std::int64_t v = ParseNumber(option);
      if (v != 8 && v != 16 && v != 24 && v != 32)
        throw EUsageError(Filled(_("{0} must be 8, 16, 24 or 32, not {1}"), {name, std::to_string(v)}));
      o.Bits = std::int32_t(v);
      break;
    }
    case oChannels: {
      const std::int64_t v = ParseNumber(option);
      if (v != 1 && v != 2) throw EUsageError(Filled(_("{0} must be 1 or 2, not {1}"), {name, std::to_string(v)}));
      o.Channels = std::int32_t(v);
      break;
    }
    case oFormat: {
      const std::string& v = *option.Value;
      const TOutputFormat* format = FindOutputFormat(v);
      if (!format) throw EUsageError(Filled(_("{0} must be {1}, not '{2}'"), {name, OutputFormatNames(), v}));
      o.Format = format;
      break;
    }
    case oBlockSize: {
      const std::int64_t v = ParseNumber(option);
      // The writer ignores sizes that are not multiples of 4, and blocks above MaxBlockSize
      // decode to more than the reader's buffer holds: neither is accepted silently.
      if (v < MinBlockSize || v > MaxBlockSize || v % 4 != 0)
        throw EUsageError(Filled(_("{0} must be a multiple of 4 from {1} to {2}, not {3}"),
                                 {name, std::to_string(MinBlockSize), std::to_string(MaxBlockSize), std::to_string(v)}));
      o.BlockSize = std::uint16_t(v);
      break;
    }
    default: break;
  }
}

void CheckConvert(const TConvertOptions& o) {
  if (o.Files.size() != 2)
    throw EUsageError(Filled(TranslatedCount("convert needs INPUT and OUTPUT, got {0} file name",
                                             "convert needs INPUT and OUTPUT, got {0} file names", o.Files.size()),
                             {std::to_string(o.Files.size())}));
  if (o.BlockSize && !o.Format->HasBlocks)
    throw EUsageError(Filled(_("--block-size applies only to --format {0}"),
                             {OutputFormatNames([](const TOutputFormat& f) { return f.HasBlocks; })}));
  if (const std::int32_t coded = o.Format->CodedBits; coded != 0 && o.Bits != 0 && o.Bits != coded)
    throw EUsageError(Filled(_("--format {0} encodes {1}-bit samples; --bits {2} cannot be used with it"),
                             {o.Format->Name, std::to_string(coded), std::to_string(o.Bits)}));
  if (o.Append && o.NoClobber) throw EUsageError(_("--append and --no-clobber exclude each other"));
}

bool AskedForHelp(const TParsedLine& line) {
  for (const TParsedOption& option : line.Options)
    if (option.Id == oHelp) return true;
  return false;
}

TConvertOptions HelpOf(TCommand command) {
  TConvertOptions o;
  o.HelpOf = command;
  return o;
}

TConvertOptions ParseInfo(const std::vector<std::string>& args) {
  const TParsedLine line = ParseOptions(args, InfoRules);
  if (AskedForHelp(line)) return HelpOf(TCommand::Info);
  TConvertOptions o;
  o.Command = TCommand::Info;
  for (const TParsedOption& option : line.Options)
    if (option.Id == oJson) o.Json = true;
  o.Files = line.Operands;
  if (o.Files.empty()) throw EUsageError(_("info needs at least one FILE"));
  return o;
}

TConvertOptions ParseConvert(const std::vector<std::string>& args) {
  const TParsedLine line = ParseOptions(args, ConvertRules);
  if (AskedForHelp(line)) return HelpOf(TCommand::Convert);
  TConvertOptions o;
  o.Command = TCommand::Convert;
  for (const TParsedOption& option : line.Options) TakeConvertOption(o, option);
  o.Files = line.Operands;
  CheckConvert(o);
  return o;
}

TConvertOptions ParseStandard(const std::vector<std::string>& args) {
  const TParsedLine line = ParseOptions(args, StandardRules);
  if (AskedForHelp(line)) return HelpOf(TCommand::Standard);
  TConvertOptions o;
  o.Command = TCommand::Standard;
  for (const TParsedOption& option : line.Options) {
    switch (option.Id) {
      case oJobs: {
        const std::int64_t v = ParseNumber(option);
        if (v < 1 || v > MaxJobs)
          throw EUsageError(Filled(_("{0} must be from 1 to {1}, not {2}"),
                                   {option.Name, std::to_string(MaxJobs), std::to_string(v)}));
        o.Jobs = std::int32_t(v);
        break;
      }
      case oOutDir: o.OutDir = *option.Value; break;
      case oKeep: o.KeepOriginal = *option.Value; break;
      case oWorkDir: o.WorkDir = *option.Value; break;
      case oInPlace: o.InPlace = true; break;
      case oDryRun: o.DryRun = true; break;
      case oJson: o.Json = true; break;
      case oNoClobber: o.NoClobber = true; break;
      case oQuiet: o.Quiet = true; break;
      case oResampler: o.Resampler = ParseResampler(option); break;
      default: break;
    }
  }
  if (o.OutDir.empty() && std::any_of(line.Options.begin(), line.Options.end(), [](auto& x) { return x.Id == oOutDir; }))
    throw EUsageError(_("--out-dir needs a folder name"));
  if (o.InPlace && o.NoClobber) throw EUsageError(_("--in-place and --no-clobber exclude each other"));
  o.Files = line.Operands;
  if (o.Files.empty()) throw EUsageError(_("standard needs at least one FILE"));
  return o;
}

}  // namespace

TConvertOptions ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) throw EUsageError(_("no command given"));
  const std::string& command = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  TConvertOptions o;
  if (command == "help") return o;
  if (command.size() > 1 && command[0] == '-') {
    // Options before the command: only --help and --version are the program's own.
    for (const TParsedOption& option : ParseOptions({command}, GlobalRules).Options)
      if (option.Id == oVersion) o.Command = TCommand::Version;
    if (command == "--") throw EUsageError(_("no command given"));
    return o;
  }
  if (command == "info") return ParseInfo(rest);
  if (command == "convert") return ParseConvert(rest);
  if (command == "standard") return ParseStandard(rest);
  if (command == "tags") {
    // The tags command parses its own options.
    o.Command = TCommand::Tags;
    o.Files = rest;
    return o;
  }
  throw EUsageError(Filled(_("unknown command '{0}'"), {command}));
}

}  // namespace marvok::convert
