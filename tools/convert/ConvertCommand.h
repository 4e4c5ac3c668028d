#pragma once
#include <string>
#include <vector>

#include "tools/convert/ConvertOptions.h"

namespace marvok::convert {

// `marvok-convert convert [OPTION...] INPUT OUTPUT`: its row's texts and parse
// (Commands.h), and the run. RunConvert returns the exit status.
std::string ConvertSynopsis();
std::string ConvertSummary();
std::string ConvertHelp();
TCommandRun ParseConvert(const std::vector<std::string>& args);
int RunConvert(const TConvertOptions& options);

}  // namespace marvok::convert
