/*
 * Turns the command line of `normalize` into a TNormalizeOptions and levels the named files one
 * after another, gathering the exit status. ParseArguments runs the option parser over Rules and
 * converts the values through ParsePercent and ParseLoudness; an EUsageError from any of them ends
 * the run with status 2 before a file is touched. Help and version requests are answered next,
 * also without opening a file. After that the files are independent: a failure is printed to `err`
 * and the loop goes on.
 */
#include "tools/normalize/NormalizeCommand.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "MarvokVersion.h"
#include "platform/base/Messages.h"
#include "platform/base/OptionParser.h"
#include "platform/base/TStopSignals.h"
#include "tools/normalize/Normalize.h"

namespace marvok {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// from_chars ignores the locale, so the decimal separator is a point everywhere. The whole text
// must be used up: "12x" stops at the x and gives nothing, as does an empty text. "inf" and "nan"
// do parse, which is why isfinite is tested too.
std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double ParsePercent(std::string_view text) {
  // One sign at most is dropped: "50%" gives 50, while "50%%" keeps a % that ParseNumber refuses.
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  const auto value = ParseNumber(text);
  if (!value || *value < 1 || *value > 100)
    throw EUsageError(Filled(_("-m takes a percentage from 1 to 100, not '{0}'"), {text}));
  return *value;
}

double ParseLoudness(std::string_view text) {
  const auto value = ParseNumber(text);
  if (!value || *value < -70 || *value > 0)
    throw EUsageError(Filled(_("-l takes a loudness in LUFS from -70 to 0, not '{0}'"), {text}));
  return *value;
}

enum TOptionId { oPeak, oLoudness, oAnalyse, oQuiet, oHelp, oVersion };

// The boolean marks the options that carry a value. ParseArguments dereferences Value for just
// those two, so the flag and the case there must change together.
constexpr TOptionRule Rules[] = {
    {"max-peak", 'm', true, oPeak}, {"loudness", 'l', true, oLoudness}, {"no-adjust", 'n', false, oAnalyse},
    {"quiet", 'q', false, oQuiet},  {"help", 'h', false, oHelp},         {"version", 'V', false, oVersion},
};

enum class TRequest { Run, Help, Version };

// GNU parsing: options before, between or after the files, "--" ends them; "-m 100%",
// "-m100%", "--max-peak=100%", "-l=-23" and bundles such as "-nq" all work.
TNormalizeOptions ParseArguments(const std::vector<std::string>& arguments, TRequest& request) {
  TNormalizeOptions options;
  const TParsedLine line = ParseOptions(arguments, Rules);
  for (const TParsedOption& option : line.Options) {
    switch (option.Id) {
      // A repeated option overwrites the earlier value: "-m 50 -m 80" leaves 80.
      case oPeak: options.PeakPercent = ParsePercent(*option.Value); break;
      case oLoudness: options.TargetLoudness = ParseLoudness(*option.Value); break;
      case oAnalyse: options.AnalyseOnly = true; break;
      case oQuiet: options.Quiet = true; break;
      case oHelp: request = TRequest::Help; break;
      // Help wins over version in either order: "-V -h" overwrites Version, and "-h -V" finds the
      // request no longer Run. This relies on the caller passing Run in.
      case oVersion: if (request == TRequest::Run) request = TRequest::Version; break;
    }
  }
  options.Files = line.Operands;
  if (request == TRequest::Run && options.Files.empty()) throw EUsageError(_("no file given"));
  return options;
}

}  // namespace

// The percent range, the default and the exit statuses quoted here repeat what the code above and
// RunNormalize do, so a change to either needs the other.
std::string NormalizeUsage() {
  return std::string(_("Usage: normalize [-m PERCENT] [-l LUFS] [-n] [-q] FILE...\n"
                       "Brings the level of each WAV file to a target, rewriting the file in place.\n")) +
         "\n" +
         _("  -m, --max-peak=PERCENT  scale so that the largest sample reaches PERCENT of full\n"
           "                          scale (1 to 100, the % sign optional; default 100%)\n"
           "  -l, --loudness=LUFS     scale to this integrated loudness (EBU R128), never above\n"
           "                          the -m peak\n"
           "  -n, --no-adjust         analyse only: print the figures, change nothing\n"
           "  -q, --quiet             print nothing but errors\n"
           "  -h, --help              print this text\n"
           "  -V, --version           print the version and the licence\n") +
         "\n" +
         _("Takes PCM of 8, 16, 24 and 32 bits, plain or extensible, with any number of channels;\n"
           "other kinds are refused and left as they are. Only the samples change: every other\n"
           "byte stays. A file is written to a temporary file beside it and renamed over the\n"
           "original only when complete, so a failure or an interruption leaves the original\n"
           "untouched. A silent file, or one where no sample would change, is not rewritten.\n"
           "A symbolic link is refused (name the file itself): the file is replaced by its name.\n"
           "Each file gets one line: peak before (dBFS and percent), loudness with -l, and the\n"
           "gain applied; that line is in English in every locale, as programs read it.\n") +
         "\n" + _("Exit status: 0 all files done, 1 some file failed, 2 usage error; a run stopped by a\n"
                 "signal ends as by that signal (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n");
}

int RunNormalize(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  TNormalizeOptions options;
  TRequest request = TRequest::Run;
  try {
    options = ParseArguments(arguments, request);
  } catch (const EUsageError& error) {
    err << UsageErrorText("normalize", error.what());
    return kExitUsage;
  }
  if (request == TRequest::Help) {
    out << NormalizeUsage();
    return 0;
  }
  if (request == TRequest::Version) {
    out << "normalize (Marvok) " << VersionNumber << "\n" << VersionNotice;
    return 0;
  }
  int status = 0;
  for (const std::string& file : options.Files) {
    // Asked before each file, so that after a stop request the remaining files are not opened but
    // each is still named as left alone; hence continue, not break.
    if (TStopSignals::Requested()) {
      err << "normalize: " << file << ": " << _("interrupted; file left as it was") << "\n";
      status = kExitFailed;
      continue;
    }
    try {
      const TNormalizeReport report = NormalizeFile(file, options);
      // Flushed per file, so that a program reading through a pipe gets each line as soon as its
      // file is done.
      if (!options.Quiet) out << FormatReport(report) << "\n" << std::flush;
    } catch (const std::exception& error) {
      // Catching std::exception also takes in a failed allocation, which then costs this file
      // only. A later success does not reset the status.
      err << "normalize: " << file << ": " << error.what() << "\n";
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace marvok
