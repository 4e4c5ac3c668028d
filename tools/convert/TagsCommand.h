#pragma once
#include <string>
#include <vector>

#include "tools/convert/CommandOptions.h"

namespace marvok::convert {

// `marvok-convert tags FILE...` prints the ID3v2 and ID3v1 tags of each file as `key: value`
// lines ('-' reads standard input); `marvok-convert tags --set KEY=VALUE... FILE...` sets the
// values in the first ID3v2 tag of each MPEG audio file (and in its ID3v1 block), every other
// frame kept; `marvok-convert tags --delete FILE...` removes the tags. Its row's texts and
// parse (Commands.h); the run returns the exit status: 0 done, 1 a file could not be read or
// written.
std::string TagsSynopsis();
std::string TagsSummary();
std::string TagsHelp();
TCommandRun ParseTags(const std::vector<std::string>& args);

}  // namespace marvok::convert
