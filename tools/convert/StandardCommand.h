#pragma once
#include <string>
#include <vector>

#include "tools/convert/StandardOptions.h"

namespace marvok::convert {

// `marvok-convert standard [OPTION...] FILE|DIR...`: the window's job on many files (a
// folder's whole tree), on N workers, planned before any work (or only shown, --dry-run).
// Its row's texts and parse (Commands.h), and the run, which returns the exit status: 1 when
// any file failed or was refused.
std::string StandardSynopsis();
std::string StandardSummary();
std::string StandardHelp();
TCommandRun ParseStandard(const std::vector<std::string>& args);
int RunStandard(const TStandardOptions& options);

// The cores this process may run on (its affinity mask), at least 1.
int UsableCores();

}  // namespace marvok::convert
