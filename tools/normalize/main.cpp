#include <iostream>
#include <string>
#include <vector>

#include "platform/base/Messages.h"
#include "platform/base/TStopSignals.h"
#include "tools/normalize/NormalizeCommand.h"

int main(int argc, char** argv) {
  marvok::TStopSignals::Catch();
  marvok::OpenMessageCatalogue();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const int status = marvok::RunNormalize(arguments, std::cout, std::cerr);
  // A run that a signal stopped ends as the signal would have ended it (130 for Ctrl-C).
  if (marvok::TStopSignals::Requested()) marvok::TStopSignals::EndAsSignalled();
  return status;
}
