#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace marvok {

// The whole command line of `normalize`: options, then every file in turn. Returns the exit
// status: 0 all files done, 1 some file failed (the others still done), 2 a usage error.
int RunNormalize(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

std::string NormalizeUsage();

}  // namespace marvok
