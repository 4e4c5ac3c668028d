#include <iostream>
#include <string>
#include <vector>

#include "platform/base/Messages.h"
#include "tools/normalize/Interruption.h"
#include "tools/normalize/NormalizeCommand.h"

int main(int argc, char** argv) {
  marvok::InstallInterruptionHandlers();
  marvok::OpenMessageCatalogue();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return marvok::RunNormalize(arguments, std::cout, std::cerr);
}
