#pragma once
#include <string>
#include <vector>

namespace marvok::convert {

// `marvok-convert tags FILE...` prints the ID3v2 and ID3v1 tags of each file as `key: value`
// lines ('-' reads standard input); `marvok-convert tags --set KEY=VALUE... FILE...` sets the values in the first ID3v2
// tag of each MPEG audio file (and in its ID3v1 block), every other frame kept;
// `marvok-convert tags --delete FILE...` removes the tags. `args` are the words after
// "tags". Returns the exit status: 0 done, 1 a file could not be read or written, 2 usage.
int RunTags(const std::vector<std::string>& args);

}  // namespace marvok::convert
