#include "tools/convert/ConvertOptions.h"

#include <algorithm>
#include <charconv>

#include "platform/base/OptionParser.h"

namespace marvok::convert {

const char* const HelpText =
    "Usage: marvok-convert info [--json] FILE...\n"
    "  or:  marvok-convert convert [OPTION...] INPUT OUTPUT\n"
    "  or:  marvok-convert standard [OPTION...] FILE|DIR...\n"
    "  or:  marvok-convert tags [-s KEY=VALUE]... | -d FILE...\n"
    "  or:  marvok-convert --help | --version\n"
    "Describes and converts sound files with the Marvok pipeline.\n"
    "\n"
    "  info FILE...         channels, sample rate, bits, data format and duration of each\n"
    "                       file convert reads (the window's text, with the name as given and\n"
    "                       its control characters escaped); '-' reads standard input\n"
    "      --json           one JSON object per file and line instead: file, channels, rate,\n"
    "                       bits (as delivered), coded_bits (as coded; null for lossy codecs),\n"
    "                       codec (pcm_s16le, ima_adpcm, mp3, flac, ...), format (the window's\n"
    "                       words), frames, frames_exact (false where the container estimates\n"
    "                       them), duration in seconds, tags where the file has any; file_bytes\n"
    "                       (the name's bytes escaped) where the name is not UTF-8; a file that\n"
    "                       cannot be read gets {\"file\", \"error\"}\n"
    "  convert INPUT OUTPUT\n"
    "                       reads INPUT (WAV, or a compressed file the decoder reads) and\n"
    "                       writes the WAV file OUTPUT; '-' is standard input or output\n"
    "  standard FILE|DIR... the window's job on each file convert reads (chosen by content),\n"
    "                       without the window: decoded, levelled by normalize -m 100%, made\n"
    "                       8-bit mono 44100 Hz; the result takes the file's name with .wav,\n"
    "                       and the same bytes as the window's; a file is never replaced by\n"
    "                       its own result unless --in-place asks for it. A folder is taken\n"
    "                       whole (its WAV and MP3 files and every file that starts as sound,\n"
    "                       hidden ones left out), its tree kept under -o and -k\n"
    "  tags FILE...         the ID3 tags of each file; -s KEY=VALUE sets them in MPEG audio\n"
    "                       files, -d removes them (marvok-convert tags --help tells more)\n"
    "\n"
    "Options of convert:\n"
    "  -a, --append         append to OUTPUT when it exists (same audio format)\n"
    "  -p, --plain-header   44-byte PCM header even for more than 2 channels or 16 bits\n"
    "  -r, --rate=HZ        sample rate of OUTPUT, 5 to 768000 (default: the input's)\n"
    "  -b, --bits=N         bits per sample of OUTPUT: 8, 16, 24 or 32 (default: the input's)\n"
    "  -c, --channels=N     channels of OUTPUT: 1 or 2, from an input of 1 to 8 (3 to 8 are\n"
    "                       mixed down by speaker position; default: the input's)\n"
    "  -f, --format=F       pcm (default) or ima-adpcm (16-bit samples, 1 or 2 channels)\n"
    "  -s, --block-size=N   IMA ADPCM block size in bytes, a multiple of 4 from 8 to 4096\n"
    "                       (a multiple of 8 for stereo; default 512)\n"
    "  -n, --no-clobber     leave an existing OUTPUT alone and say so (default: replace it)\n"
    "  -q, --quiet          no progress bar\n"
    "      --resampler=R    builtin (default: the window's bytes) or soxr (libsoxr at its\n"
    "                       very high quality: far cleaner, slower)\n"
    "\n"
    "OUTPUT is written to a temporary file beside it and put in its place (keeping its mode)\n"
    "only when the run succeeded: a failure, a refusal or an interruption leaves an existing\n"
    "OUTPUT as it was. Where the file system cannot make unnamed files, a kill may leave a\n"
    "hidden .OUTPUT.marvok-convert-XXXXXX, which the next run in that folder removes.\n"
    "--append writes in place: on failure the old data stay whole and the header describes\n"
    "what reached the file. A FIFO or a device as OUTPUT is written as it is.\n"
    "\n"
    "'-' as INPUT reads standard input: a redirected file in place, a pipe copied whole into\n"
    "a temporary file in $TMPDIR (or /tmp) first, so any input kind works but the run starts\n"
    "at the end of the stream. '-' as OUTPUT writes a WAV file to standard output. A pipe's\n"
    "header cannot be completed at the end: it states the length of a WAV input, and for\n"
    "decoded input (whose length is an estimate) says the length is unknown (0xFFFFFFFF, as\n"
    "ffmpeg does), so readers take the sound to the end of the stream; --format ima-adpcm\n"
    "is refused there. A reader that leaves the pipe ends the run with an error.\n"
    "\n"
    "Options of standard:\n"
    "  -j, --jobs=N         files converted at once (default: the cores this process may use)\n"
    "  -o, --out-dir=DIR    where the results go (default: beside each file)\n"
    "      --in-place       a WAV file whose result takes its own name is replaced by it\n"
    "                       (without it such a file is refused: give -o DIR); -k DIR keeps\n"
    "                       a copy\n"
    "  -k, --keep-original=DIR  copy each file into DIR first, as the window keeps its\n"
    "                       \"Audio Original\"\n"
    "  -w, --work-dir=DIR   where the intermediate files go (default: beside each result);\n"
    "                       a RAM-backed folder such as /dev/shm saves their disk writes\n"
    "  -n, --no-clobber     leave an existing result alone and say so (default: replace it)\n"
    "  -q, --quiet          no progress line (it shows only on a terminal), and no word of the\n"
    "                       results -n leaves alone\n"
    "      --dry-run        print each input and its result (IN -> OUT), and the refusals;\n"
    "                       convert and write nothing\n"
    "      --json           one JSON object per input and line on standard output: input,\n"
    "                       output, status (converted, skipped, failed; planned in a dry run),\n"
    "                       frames, peak (dBFS before levelling), gain (dB), error\n"
    "      --resampler=R    builtin (default) or soxr, as for convert\n"
    "-o and -k are made when missing, -w must exist; each is checked once, before any work.\n"
    "A file that fails is reported and the others go on; the last line on standard error\n"
    "counts the files converted, skipped and failed, and the exit status is 1 if any failed.\n"
    "\n"
    "  -h, --help           print this text\n"
    "  -V, --version        print the version and the licence\n"
    "\n"
    "Inputs must be regular files (a FIFO or a device is refused; convert and info read a pipe\n"
    "as '-'). Ctrl-C, SIGTERM or SIGHUP stops a run, leaving what it would have replaced as it\n"
    "was; a second one, or a stop that takes more than two seconds (a write blocked on a pipe\n"
    "nobody reads), ends it at once.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 usage error; a run stopped\n"
    "by a signal ends as by that signal (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n";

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
  if (!kind) throw EUsageError(option.Name + " must be builtin or soxr, not '" + *option.Value + "'");
  return *kind;
}

std::int64_t ParseNumber(const TParsedOption& option) {
  const std::string& text = *option.Value;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    throw EUsageError(option.Name + ": '" + text + "' is not a whole number");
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
        throw EUsageError(name + " must be between " + std::to_string(MinRate) + " and " +
                          std::to_string(MaxRate) + " Hz, not " + std::to_string(v));
      o.Rate = std::int32_t(v);
      break;
    }
    case oBits: {
      const std::int64_t v = ParseNumber(option);
      if (v != 8 && v != 16 && v != 24 && v != 32)
        throw EUsageError(name + " must be 8, 16, 24 or 32, not " + std::to_string(v));
      o.Bits = std::int32_t(v);
      break;
    }
    case oChannels: {
      const std::int64_t v = ParseNumber(option);
      if (v != 1 && v != 2) throw EUsageError(name + " must be 1 or 2, not " + std::to_string(v));
      o.Channels = std::int32_t(v);
      break;
    }
    case oFormat: {
      const std::string& v = *option.Value;
      const TOutputFormat* format = FindOutputFormat(v);
      if (!format) throw EUsageError(name + " must be " + OutputFormatNames() + ", not '" + v + "'");
      o.Format = format;
      break;
    }
    case oBlockSize: {
      const std::int64_t v = ParseNumber(option);
      // The writer ignores sizes that are not multiples of 4, and blocks above MaxBlockSize
      // decode to more than the reader's buffer holds: neither is accepted silently.
      if (v < MinBlockSize || v > MaxBlockSize || v % 4 != 0)
        throw EUsageError(name + " must be a multiple of 4 from " + std::to_string(MinBlockSize) + " to " +
                          std::to_string(MaxBlockSize) + ", not " + std::to_string(v));
      o.BlockSize = std::uint16_t(v);
      break;
    }
    default: break;
  }
}

void CheckConvert(const TConvertOptions& o) {
  if (o.Files.size() != 2)
    throw EUsageError("convert needs INPUT and OUTPUT, got " + std::to_string(o.Files.size()) + " file name(s)");
  if (o.BlockSize && !o.Format->HasBlocks)
    throw EUsageError("--block-size applies only to --format " +
                      OutputFormatNames([](const TOutputFormat& f) { return f.HasBlocks; }));
  if (const std::int32_t coded = o.Format->CodedBits; coded != 0 && o.Bits != 0 && o.Bits != coded)
    throw EUsageError("--format " + std::string(o.Format->Name) + " encodes " + std::to_string(coded) +
                      "-bit samples; --bits " + std::to_string(o.Bits) + " cannot be used with it");
  if (o.Append && o.NoClobber) throw EUsageError("--append and --no-clobber exclude each other");
}

bool AskedForHelp(const TParsedLine& line) {
  for (const TParsedOption& option : line.Options)
    if (option.Id == oHelp) return true;
  return false;
}

TConvertOptions ParseInfo(const std::vector<std::string>& args) {
  const TParsedLine line = ParseOptions(args, InfoRules);
  TConvertOptions o;
  if (AskedForHelp(line)) return o;
  o.Command = TCommand::Info;
  for (const TParsedOption& option : line.Options)
    if (option.Id == oJson) o.Json = true;
  o.Files = line.Operands;
  if (o.Files.empty()) throw EUsageError("info needs at least one FILE");
  return o;
}

TConvertOptions ParseConvert(const std::vector<std::string>& args) {
  const TParsedLine line = ParseOptions(args, ConvertRules);
  TConvertOptions o;
  if (AskedForHelp(line)) return o;
  o.Command = TCommand::Convert;
  for (const TParsedOption& option : line.Options) TakeConvertOption(o, option);
  o.Files = line.Operands;
  CheckConvert(o);
  return o;
}

TConvertOptions ParseStandard(const std::vector<std::string>& args) {
  const TParsedLine line = ParseOptions(args, StandardRules);
  TConvertOptions o;
  if (AskedForHelp(line)) return o;
  o.Command = TCommand::Standard;
  for (const TParsedOption& option : line.Options) {
    switch (option.Id) {
      case oJobs: {
        const std::int64_t v = ParseNumber(option);
        if (v < 1 || v > MaxJobs)
          throw EUsageError(option.Name + " must be from 1 to " + std::to_string(MaxJobs) + ", not " + std::to_string(v));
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
    throw EUsageError("--out-dir needs a folder name");
  if (o.InPlace && o.NoClobber) throw EUsageError("--in-place and --no-clobber exclude each other");
  o.Files = line.Operands;
  if (o.Files.empty()) throw EUsageError("standard needs at least one FILE");
  return o;
}

}  // namespace

TConvertOptions ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) throw EUsageError("no command given");
  const std::string& command = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  TConvertOptions o;
  if (command == "help") return o;
  if (command.size() > 1 && command[0] == '-') {
    // Options before the command: only --help and --version are the program's own.
    for (const TParsedOption& option : ParseOptions({command}, GlobalRules).Options)
      if (option.Id == oVersion) o.Command = TCommand::Version;
    if (command == "--") throw EUsageError("no command given");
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
  throw EUsageError("unknown command '" + command + "'");
}

}  // namespace marvok::convert
