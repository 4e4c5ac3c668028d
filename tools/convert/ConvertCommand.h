#pragma once
#include "tools/convert/ConvertOptions.h"

namespace marvok::convert {

// `marvok-convert convert [OPTION...] INPUT OUTPUT`. Returns the exit status.
int RunConvert(const TConvertOptions& options);

}  // namespace marvok::convert
