#include "tools/convert/ConvertOptions.h"

#include <charconv>

namespace marvok::convert {

const char* const UsageText =
    "Usage: marvok-convert info FILE...\n"
    "       marvok-convert convert [--append] [--plain-header] [--rate HZ]\n"
    "                      [--bits 8|16|24|32] [--channels 1|2]\n"
    "                      [--format pcm|ima-adpcm] [--block-size N] INPUT OUTPUT\n"
    "       marvok-convert --help\n";

const char* const HelpText =
    "Describes and converts sound files with the Marvok pipeline.\n"
    "\n"
    "  info FILE...         channels, sample rate, bits and data format of each WAV file\n"
    "  convert INPUT OUTPUT reads INPUT (WAV, or a compressed file the decoder reads) and\n"
    "                       writes the WAV file OUTPUT\n"
    "\n"
    "Options of convert:\n"
    "  --append             append to OUTPUT when it exists (same audio format)\n"
    "  --plain-header       44-byte PCM header even for more than 2 channels or 16 bits\n"
    "  --rate HZ            sample rate of OUTPUT, 5 to 768000 (default: the input's)\n"
    "  --bits N             bits per sample of OUTPUT: 8, 16, 24 or 32 (default: the input's)\n"
    "  --channels N         channels of OUTPUT: 1 or 2 (default: the input's)\n"
    "  --format F           pcm (default) or ima-adpcm (16-bit samples, 1 or 2 channels)\n"
    "  --block-size N       IMA ADPCM block size in bytes, a multiple of 4 from 8 to 4096\n"
    "                       (a multiple of 8 for stereo; default 512)\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 usage error.\n";

namespace {

std::int64_t ParseNumber(const std::string& option, const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    throw TUsageError{option + ": '" + text + "' is not a whole number"};
  return value;
}

class TArgs {
public:
  explicit TArgs(const std::vector<std::string>& args) : FArgs(args) {}
  bool More() const { return FNext < FArgs.size(); }
  const std::string& Next() { return FArgs[FNext++]; }
  // The value of an option, given as "--name VALUE" or "--name=VALUE".
  std::string Value(const std::string& option, const std::optional<std::string>& inline_value) {
    if (inline_value) return *inline_value;
    if (!More()) throw TUsageError{option + " needs a value"};
    return Next();
  }

private:
  const std::vector<std::string>& FArgs;
  std::size_t FNext = 0;
};

void ParseConvertOption(TConvertOptions& o, TArgs& args, const std::string& arg) {
  std::string name = arg;
  std::optional<std::string> inline_value;
  if (const auto eq = arg.find('='); eq != std::string::npos) {
    name = arg.substr(0, eq);
    inline_value = arg.substr(eq + 1);
  }
  auto flag = [&](bool& field) {
    if (inline_value) throw TUsageError{name + " takes no value"};
    field = true;
  };
  if (name == "--append") {
    flag(o.Append);
  } else if (name == "--plain-header") {
    flag(o.PlainHeader);
  } else if (name == "--rate") {
    const std::int64_t v = ParseNumber(name, args.Value(name, inline_value));
    if (v < MinRate || v > MaxRate)
      throw TUsageError{"--rate must be between " + std::to_string(MinRate) + " and " +
                        std::to_string(MaxRate) + " Hz, not " + std::to_string(v)};
    o.Rate = std::int32_t(v);
  } else if (name == "--bits") {
    const std::int64_t v = ParseNumber(name, args.Value(name, inline_value));
    if (v != 8 && v != 16 && v != 24 && v != 32)
      throw TUsageError{"--bits must be 8, 16, 24 or 32, not " + std::to_string(v)};
    o.Bits = std::int32_t(v);
  } else if (name == "--channels") {
    const std::int64_t v = ParseNumber(name, args.Value(name, inline_value));
    if (v != 1 && v != 2) throw TUsageError{"--channels must be 1 or 2, not " + std::to_string(v)};
    o.Channels = std::int32_t(v);
  } else if (name == "--format") {
    const std::string v = args.Value(name, inline_value);
    if (v == "pcm") o.Format = TOutputFormat::Pcm;
    else if (v == "ima-adpcm") o.Format = TOutputFormat::ImaAdpcm;
    else throw TUsageError{"--format must be pcm or ima-adpcm, not '" + v + "'"};
  } else if (name == "--block-size") {
    const std::int64_t v = ParseNumber(name, args.Value(name, inline_value));
    // The writer ignores sizes that are not multiples of 4, and blocks above MaxBlockSize
    // decode to more than the reader's buffer holds: neither is accepted silently.
    if (v < MinBlockSize || v > MaxBlockSize || v % 4 != 0)
      throw TUsageError{"--block-size must be a multiple of 4 from " + std::to_string(MinBlockSize) +
                        " to " + std::to_string(MaxBlockSize) + ", not " + std::to_string(v)};
    o.BlockSize = std::uint16_t(v);
  } else {
    throw TUsageError{"unknown option " + name};
  }
}

void CheckConvert(const TConvertOptions& o) {
  if (o.Files.size() != 2)
    throw TUsageError{"convert needs INPUT and OUTPUT, got " + std::to_string(o.Files.size()) +
                      " file name(s)"};
  if (o.BlockSize && o.Format != TOutputFormat::ImaAdpcm)
    throw TUsageError{"--block-size applies only to --format ima-adpcm"};
  if (o.Format == TOutputFormat::ImaAdpcm && o.Bits != 0 && o.Bits != 16)
    throw TUsageError{"--format ima-adpcm encodes 16-bit samples; --bits " +
                      std::to_string(o.Bits) + " cannot be used with it"};
}

}  // namespace

TConvertOptions ParseCommandLine(const std::vector<std::string>& args) {
  TConvertOptions o;
  TArgs a(args);
  if (!a.More()) throw TUsageError{"no command given"};
  const std::string command = a.Next();
  if (command == "--help" || command == "-h" || command == "help") {
    o.Command = TCommand::Help;
    return o;
  }
  if (command == "info") {
    o.Command = TCommand::Info;
    while (a.More()) {
      const std::string& arg = a.Next();
      if (arg == "--help") return TConvertOptions{};
      o.Files.push_back(arg);
    }
    if (o.Files.empty()) throw TUsageError{"info needs at least one FILE"};
    return o;
  }
  if (command != "convert") throw TUsageError{"unknown command '" + command + "'"};
  o.Command = TCommand::Convert;
  bool onlyFiles = false;
  while (a.More()) {
    const std::string& arg = a.Next();
    if (arg == "--help") return TConvertOptions{};
    if (!onlyFiles && arg == "--") onlyFiles = true;
    else if (!onlyFiles && arg.size() > 1 && arg[0] == '-') ParseConvertOption(o, a, arg);
    else o.Files.push_back(arg);
  }
  CheckConvert(o);
  return o;
}

}  // namespace marvok::convert
