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
#include "tools/convert/Commands.h"
#include "tools/convert/OverviewHelp.h"

namespace marvok::convert {
namespace {

// Also the result when a command ends in an exception; usage errors have their own status, so that
// a script can tell them apart.
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

enum TGlobalOptionId { oHelp, oVersion };
constexpr TOptionRule GlobalRules[] = {{"help", 'h', false, oHelp}, {"version", 'V', false, oVersion}};

TCommandRun Printing(std::string text) {
  return [text = std::move(text)] {
    std::cout << text;
    return 0;
  };
}

// Options before the command: only --help and --version are the program's own.
TCommandRun ParseGlobalOption(const std::string& word) {
  bool version = false;
  for (const TParsedOption& option : ParseOptions({word}, GlobalRules).Options)
    if (option.Id == oVersion) version = true;
  if (word == "--") throw EUsageError(_("no command given"));
  if (version) return Printing("marvok-convert (Marvok) " + std::string(VersionNumber) + "\n" + VersionNotice);
  return Printing(OverviewHelp());
}

// argv[1..] as a run; raises EUsageError for anything it cannot accept.
TCommandRun ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) throw EUsageError(_("no command given"));
  const std::string& word = args.front();
  if (word == "help") return Printing(OverviewHelp());
  if (word.size() > 1 && word[0] == '-') return ParseGlobalOption(word);
  const TCommandEntry* command = FindCommand(word);
  if (!command) throw EUsageError(Filled(_("unknown command '{0}'"), {word}));
  TCommandRun run = command->Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  return run ? run : Printing(command->Help());
}

int Main(int argc, char** argv) {
  SetUiThread();
  SelectCopyBlock();
  OpenMessageCatalogue();
  TCommandRun run;
  try {
    run = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsageError& e) {
    std::cerr << UsageErrorText("marvok-convert", e.what());
    return ExitUsage;
  }
  int status = ExitFailed;
  try {
    status = run();
  } catch (const std::exception& e) {
    std::cerr << "marvok-convert: " << e.what() << "\n";
  }
  // A run that a signal stopped ends as the signal would have ended it (130 for Ctrl-C).
  if (TStopSignals::Requested()) TStopSignals::EndAsSignalled();
  return status;
}

}  // namespace
}  // namespace marvok::convert

// The entry point must be in the global namespace, so it only forwards to Main.
int main(int argc, char** argv) { return marvok::convert::Main(argc, argv); }
