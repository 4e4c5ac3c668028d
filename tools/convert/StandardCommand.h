#pragma once
#include "tools/convert/ConvertOptions.h"

namespace marvok::convert {

// `marvok-convert standard [OPTION...] FILE|DIR...`: the window's job on many files (a
// folder's whole tree), on N workers, planned before any work (or only shown, --dry-run).
// Returns the exit status: 1 when any file failed or was refused.
int RunStandard(const TConvertOptions& options);

// The cores this process may run on (its affinity mask), at least 1.
int UsableCores();

}  // namespace marvok::convert
