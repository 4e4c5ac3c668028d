#pragma once
#include <memory>
#include <string>

#include "platform/base/TTemporaryFile.h"

namespace marvok {
class TAuFileIn;
}

namespace marvok::convert {

// A name the readers can open and seek in for an input named on the command line: the name
// itself, except '-', standard input: a redirected file is read where it is, a pipe is first
// copied whole into an unnamed temporary file kept in `spool`. Raises EAuException when
// standard input cannot be read or kept ("interrupted", in the user's language, for a stop signal).
std::string ReadableInput(const std::string& input, std::unique_ptr<TTemporaryFile>& spool);

// The input that reads INPUT, chosen by its content (OpenInputFile) from ReadableInput's name;
// otherwise nullptr, and in `failure` why.
std::unique_ptr<TAuFileIn> OpenCommandInput(const std::string& input, std::unique_ptr<TTemporaryFile>& spool,
                                            std::string& failure);

}  // namespace marvok::convert
