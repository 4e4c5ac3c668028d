// marvok-convert: the pipeline without the window, for batch work, tests and benchmarks.
#include <iostream>
#include <string>
#include <vector>

#include "MarvokVersion.h"
#include "audio/core/CopyBlock.h"
#include "platform/base/Messages.h"
#include "platform/base/OptionParser.h"
#include "platform/base/TStopSignals.h"
#include "platform/base/UiCalls.h"
#include "tools/convert/ConvertCommand.h"
#include "tools/convert/ConvertOptions.h"
#include "tools/convert/HelpTexts.h"
#include "tools/convert/InfoCommand.h"
#include "tools/convert/StandardCommand.h"
#include "tools/convert/TagsCommand.h"

namespace marvok::convert {
namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

int RunCommand(const TConvertOptions& options) {
  switch (options.Command) {
    case TCommand::Help:
      std::cout << HelpText(options.HelpOf);
      return 0;
    case TCommand::Version:
      std::cout << "marvok-convert (Marvok) " << VersionNumber << "\n" << VersionNotice;
      return 0;
    case TCommand::Info:
      return RunInfo(options.Files, options.Json);
    case TCommand::Convert:
      return RunConvert(options);
    case TCommand::Standard:
      return RunStandard(options);
    case TCommand::Tags:
      return RunTags(options.Files);
  }
  return ExitFailed;
}

int Main(int argc, char** argv) {
  SetUiThread();
  SelectCopyBlock();
  OpenMessageCatalogue();
  TConvertOptions options;
  try {
    options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsageError& e) {
    std::cerr << UsageErrorText("marvok-convert", e.what());
    return ExitUsage;
  }
  // A script reads what --json prints, and the messages beside it, in one language.
  if (options.Json) UseEnglishMessages();
  int status = ExitFailed;
  try {
    status = RunCommand(options);
  } catch (const std::exception& e) {
    std::cerr << "marvok-convert: " << e.what() << "\n";
  }
  // A run that a signal stopped ends as the signal would have ended it (130 for Ctrl-C).
  if (TStopSignals::Requested()) TStopSignals::EndAsSignalled();
  return status;
}

}  // namespace
}  // namespace marvok::convert

int main(int argc, char** argv) { return marvok::convert::Main(argc, argv); }
