#pragma once
#include <string>
#include <vector>

namespace marvok::convert {

// `marvok-convert info [--json] FILE...`: the window's five lines and the duration of each
// file, or one JSON object per file and line. Returns the exit status.
int RunInfo(const std::vector<std::string>& files, bool json);

}  // namespace marvok::convert
