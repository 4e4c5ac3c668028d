#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/normalize/SampleLevels.h"

namespace marvok {

struct TNormalizeOptions {
  double PeakPercent = 100;                 // -m: the ceiling, percent of full scale
  std::optional<double> TargetLoudness;     // -l: LUFS
  bool AnalyseOnly = false;                 // -n
  bool Quiet = false;                       // -q
  std::vector<std::string> Files;
};

enum class TNormalizeOutcome { noRewritten, noSilent, noAtTarget, noAnalysed };

struct TNormalizeReport {
  std::string FileName;
  TPeak Peak;
  double PeakFraction = 0;                  // of full scale, before
  std::optional<double> Loudness;           // LUFS before, with -l
  double Gain = 1;
  TNormalizeOutcome Outcome = TNormalizeOutcome::noRewritten;
};

// Levels one file in place. The file is rewritten only when some sample changes, through a
// temporary file beside it; any failure raises EAuException and leaves the file as it was.
TNormalizeReport NormalizeFile(const std::string& fileName, const TNormalizeOptions& options);

// The line printed for a file: name, peak before, loudness (with -l), gain or what was left.
// English in every locale: `standard` and scripts read the figures from it.
std::string FormatReport(const TNormalizeReport& report);

}  // namespace marvok
