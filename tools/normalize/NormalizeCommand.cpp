#include "tools/normalize/NormalizeCommand.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "tools/normalize/Interruption.h"
#include "tools/normalize/Normalize.h"

namespace marvok {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double ParsePercent(std::string_view text) {
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  const auto value = ParseNumber(text);
  if (!value || *value < 1 || *value > 100) throw TUsageError("-m takes a percentage from 1 to 100, not '" + std::string(text) + "'");
  return *value;
}

double ParseLoudness(std::string_view text) {
  const auto value = ParseNumber(text);
  if (!value || *value < -70 || *value > 0) throw TUsageError("-l takes a loudness in LUFS from -70 to 0, not '" + std::string(text) + "'");
  return *value;
}

// Options may come before or between the files; "--" ends them. "-m 100%" and "-m100%" both work.
TNormalizeOptions ParseArguments(const std::vector<std::string>& arguments, bool& help) {
  TNormalizeOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.Files.push_back(argument);
      continue;
    }
    if (argument == "--") { optionsEnded = true; continue; }
    if (argument == "--help" || argument == "-h") { help = true; continue; }
    const char option = argument[1];
    if (option == 'm' || option == 'l') {
      std::string value = argument.substr(2);
      if (value.empty()) {
        if (++i == arguments.size()) throw TUsageError(std::string("-") + option + " needs a value");
        value = arguments[i];
      }
      if (option == 'm') options.PeakPercent = ParsePercent(value);
      else options.TargetLoudness = ParseLoudness(value);
      continue;
    }
    if (argument == "-n") { options.AnalyseOnly = true; continue; }
    if (argument == "-q") { options.Quiet = true; continue; }
    throw TUsageError("unknown option '" + argument + "'");
  }
  if (!help && options.Files.empty()) throw TUsageError("no file given");
  return options;
}

}  // namespace

std::string NormalizeUsage() {
  return
      "Usage: normalize [-m PERCENT] [-l LUFS] [-n] [-q] FILE...\n"
      "Brings the level of each WAV file to a target, rewriting the file in place.\n"
      "\n"
      "  -m PERCENT  scale so that the largest sample reaches PERCENT of full scale\n"
      "              (1 to 100, the % sign optional; default 100%)\n"
      "  -l LUFS     scale to this integrated loudness (EBU R128), never above the -m peak\n"
      "  -n          analyse only: print the figures, change nothing\n"
      "  -q          print nothing but errors\n"
      "  --help      print this text\n"
      "\n"
      "Takes PCM of 8, 16, 24 and 32 bits, plain or extensible, with any number of channels;\n"
      "other kinds are refused and left as they are. Only the samples change: every other\n"
      "byte stays. A file is written to a temporary file beside it and renamed over the\n"
      "original only when complete, so a failure or an interruption leaves the original\n"
      "untouched. A silent file, or one where no sample would change, is not rewritten.\n"
      "Each file gets one line: peak before (dBFS and percent), loudness with -l, and the\n"
      "gain applied.\n"
      "\n"
      "Exit status: 0 all files done, 1 some file failed, 2 usage error.\n";
}

int RunNormalize(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  TNormalizeOptions options;
  bool help = false;
  try {
    options = ParseArguments(arguments, help);
  } catch (const TUsageError& error) {
    err << "normalize: " << error.what() << "\n" << NormalizeUsage();
    return kExitUsage;
  }
  if (help) {
    out << NormalizeUsage();
    return 0;
  }
  int status = 0;
  for (const std::string& file : options.Files) {
    if (Interrupted()) {
      err << "normalize: " << file << ": interrupted; file left as it was\n";
      status = kExitFailed;
      continue;
    }
    try {
      const TNormalizeReport report = NormalizeFile(file, options);
      if (!options.Quiet) out << FormatReport(report) << "\n" << std::flush;
    } catch (const std::exception& error) {
      err << "normalize: " << file << ": " << error.what() << "\n";
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace marvok
