#pragma once
#include <string>

namespace marvok::convert {

// What `marvok-convert --help` prints, in the user's language: the usage line and the
// summary of each command in the table (Commands.h), then the program's own options.
std::string OverviewHelp();

}  // namespace marvok::convert
