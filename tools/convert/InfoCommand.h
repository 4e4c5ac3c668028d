#pragma once
#include <string>
#include <vector>

namespace marvok::convert {

// `marvok-convert info [--json] FILE...`: the window's five lines and the duration of each
// file, or one JSON object per file and line. Returns the exit status.
int RunInfo(const std::vector<std::string>& files, bool json);

// Text for JSON: quotes, backslashes and control characters escaped, UTF-8 passed as it is,
// any byte that is not part of well-formed UTF-8 (a file name may hold one) as U+FFFD.
std::string JsonString(const std::string& text);

}  // namespace marvok::convert
