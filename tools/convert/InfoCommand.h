#pragma once
#include <string>
#include <vector>

#include "tools/convert/CommandOptions.h"

namespace marvok::convert {

// `marvok-convert info [--json] FILE...`: the window's five lines and the duration of each
// file, or one JSON object per file and line. Its row's texts and parse (Commands.h), and
// the run, which returns the exit status.
std::string InfoSynopsis();
std::string InfoSummary();
std::string InfoHelp();
TCommandRun ParseInfo(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& files, bool json);

}  // namespace marvok::convert
