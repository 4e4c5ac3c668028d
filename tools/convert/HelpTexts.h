#pragma once
#include <string>

#include "tools/convert/ConvertOptions.h"

namespace marvok::convert {

// What `--help` prints, in the user's language: the overview of the program for
// TCommand::Help, or the usage and options of one command.
std::string HelpText(TCommand command);

}  // namespace marvok::convert
