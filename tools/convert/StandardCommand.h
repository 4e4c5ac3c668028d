#pragma once
#include "tools/convert/ConvertOptions.h"

namespace marvok::convert {

// `marvok-convert standard [-j N] [-o DIR] [-k DIR] [-n] [-q] FILE...`: the window's job on
// many files, on N workers. Returns the exit status: 1 when any file failed.
int RunStandard(const TConvertOptions& options);

// The cores this process may run on (its affinity mask), at least 1.
int UsableCores();

}  // namespace marvok::convert
