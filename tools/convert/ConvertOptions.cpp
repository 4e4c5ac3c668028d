/*
 * Turns the words after "convert" into a TConvertOptions, or into no value when help was asked
 * for. TakeConvertOption checks and stores one option at a time, a repeated one replacing the
 * earlier value. CheckConvert judges the combinations only when all are stored, so their order on
 * the command line does not matter to it.
 */
#include "tools/convert/ConvertOptions.h"

#include "platform/base/Messages.h"
#include "platform/base/OptionParser.h"

namespace marvok::convert {
namespace {

// A new id needs a row in ConvertRules and a case in TakeConvertOption, whose default drops an id
// it does not know without a word.
enum TOptionId { oAppend, oPlain, oRate, oBits, oChannels, oFormat, oBlockSize };

constexpr TOptionRule ConvertRules[] = {
    {"append", 'a', false, oAppend},        {"plain-header", 'p', false, oPlain},
    {"rate", 'r', true, oRate},             {"bits", 'b', true, oBits},
    {"channels", 'c', true, oChannels},     {"format", 'f', true, oFormat},
    {"block-size", 's', true, oBlockSize},
};

std::int32_t ParseRate(const TParsedOption& option) {
  const std::int64_t v = ParseNumber(option);
  // The range is tested on the 64-bit value, before the cast: 4294967396 cut to 32 bits would pass
  // as 100.
  if (v < MinRate || v > MaxRate)
    throw EUsageError(Filled(_("{0} must be between {1} and {2} Hz, not {3}"),
                             {option.Name, std::to_string(MinRate), std::to_string(MaxRate), std::to_string(v)}));
  return std::int32_t(v);
}

std::int32_t ParseBits(const TParsedOption& option) {
  const std::int64_t v = ParseNumber(option);
  // 0 is refused too, which leaves it free to mean that no --bits was given; ParseChannels does
  // the same for --channels.
  if (v != 8 && v != 16 && v != 24 && v != 32)
    throw EUsageError(Filled(_("{0} must be 8, 16, 24 or 32, not {1}"), {option.Name, std::to_string(v)}));
  return std::int32_t(v);
}

std::int32_t ParseChannels(const TParsedOption& option) {
  const std::int64_t v = ParseNumber(option);
  if (v != 1 && v != 2) throw EUsageError(Filled(_("{0} must be 1 or 2, not {1}"), {option.Name, std::to_string(v)}));
  return std::int32_t(v);
}

const TOutputFormat* ParseFormat(const TParsedOption& option) {
  const std::string& v = *option.Value;
  const TOutputFormat* format = FindOutputFormat(v);
  if (!format) throw EUsageError(Filled(_("{0} must be {1}, not '{2}'"), {option.Name, OutputFormatNames(), v}));
  return format;
}

// 510 is refused (510 % 4 is 2) and 512 passes. The further rule for stereo needs the channel
// count, which is not known until the input is open.
std::uint16_t ParseBlockSize(const TParsedOption& option) {
  const std::int64_t v = ParseNumber(option);
  // The writer ignores sizes that are not multiples of 4, and blocks above MaxBlockSize
  // decode to more than the reader's buffer holds: neither is accepted silently.
  if (v < MinBlockSize || v > MaxBlockSize || v % 4 != 0)
    throw EUsageError(Filled(_("{0} must be a multiple of 4 from {1} to {2}, not {3}"),
                             {option.Name, std::to_string(MinBlockSize), std::to_string(MaxBlockSize), std::to_string(v)}));
  return std::uint16_t(v);
}

void TakeConvertOption(TConvertOptions& o, const TParsedOption& option) {
  // The shared options are tried first; true means that the option is stored and has no case
  // below.
  if (TakeRunOption(o, option)) return;
  switch (option.Id) {
    case oAppend: o.Append = true; break;
    case oPlain: o.PlainHeader = true; break;
    case oRate: o.Rate = ParseRate(option); break;
    case oBits: o.Bits = ParseBits(option); break;
    case oChannels: o.Channels = ParseChannels(option); break;
    case oFormat: o.Format = ParseFormat(option); break;
    case oBlockSize: o.BlockSize = ParseBlockSize(option); break;
    default: break;
  }
}

void CheckConvert(const TConvertOptions& o) {
  if (o.Files.size() != 2)
    throw EUsageError(Filled(TranslatedCount("convert needs INPUT and OUTPUT, got {0} file name",
                                             "convert needs INPUT and OUTPUT, got {0} file names", o.Files.size()),
                             {std::to_string(o.Files.size())}));
  // 0 stands for no --block-size, as ParseBlockSize never returns it.
  if (o.BlockSize && !o.Format->HasBlocks)
    throw EUsageError(Filled(_("--block-size applies only to --format {0}"),
                             {OutputFormatNames([](const TOutputFormat& f) { return f.HasBlocks; })}));
  // With ima-adpcm, --bits 24 is refused and --bits 16 passes; without --bits RunConvert converts
  // to the coded width.
  if (const std::int32_t coded = o.Format->CodedBits; coded != 0 && o.Bits != 0 && o.Bits != coded)
    throw EUsageError(Filled(_("--format {0} encodes {1}-bit samples; --bits {2} cannot be used with it"),
                             {o.Format->Name, std::to_string(coded), std::to_string(o.Bits)}));
  if (o.Append && o.NoClobber) throw EUsageError(_("--append and --no-clobber exclude each other"));
}

}  // namespace

std::optional<TConvertOptions> ParseConvertOptions(const std::vector<std::string>& args) {
  const TParsedLine line = ParseCommandOptions(args, ConvertRules, true);
  // Comes before any value or file name is checked, so "--rate=x --help" still gives the help.
  if (AskedForHelp(line)) return std::nullopt;
  TConvertOptions o;
  for (const TParsedOption& option : line.Options) TakeConvertOption(o, option);
  o.Files = line.Operands;
  CheckConvert(o);
  return o;
}

}  // namespace marvok::convert
