// marvok-convert's command table (tools/convert/Commands.cpp): each row's command answers its
// own --help, has its lines in the overview, and is offered and recognised by the shell
// completion, which takes the commands from the program itself.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/support/TempDir.h"
#include "tests/tools/ToolRun.h"
#include "tools/convert/Commands.h"

namespace marvok::test {
namespace {

using convert::Commands;
using convert::TCommandEntry;
using TWords = std::set<std::string>;

// The locale settings of a run, every one the caller has removed first. LANGUAGE picks the
// Portuguese messages under any locale but C.
const std::string English = "LANG=C.UTF-8";
const std::string Portuguese = "LANG=C.UTF-8 LANGUAGE=pt_BR";

std::string Clean(const std::string& settings) {
  return "env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE " + settings + " ";
}

TToolResult Convert(const TempDir& dir, const std::string& settings, const std::string& arguments) {
  return RunShell(Clean(settings) + ShellWord(ToolPath("marvok-convert")) + " " + arguments, dir.Path());
}

// What the completion offers for the last of `words` (the program's path comes first), as bash
// calls it: COMP_WORDS and COMP_CWORD set, the function named by `complete`.
TWords Offered(const TempDir& dir, const std::string& settings, const std::vector<std::string>& words) {
  std::string line = Clean(settings) + "bash -c '" +
                     "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 )); "
                     "\"$(complete -p marvok-convert | sed -n \"s/.*-F \\([^ ]*\\) .*/\\1/p\")\"; "
                     "printf \"%s\\n\" \"${COMPREPLY[@]}\"' - " +
                     ShellWord(MARVOK_COMPLETION) + " " + ShellWord(ToolPath("marvok-convert"));
  for (const std::string& word : words) line += " " + ShellWord(word);
  const TToolResult r = RunShell("cd " + ShellWord(dir.Path().string()) + " && " + line, dir.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  TWords offered;
  std::size_t start = 0;
  for (std::size_t end; (end = r.Out.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) offered.insert(r.Out.substr(start, end - start));
  return offered;
}

// The long options a help text names, as the completion gathers them.
TWords LongOptions(const std::string& help) {
  static const std::regex option("--[a-z][a-z-]*");
  TWords found;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
    found.insert(it->str());
  return found;
}

TEST(CommandTable, EachCommandAnswersItsOwnHelp) {
  TempDir dir;
  for (const TCommandEntry& command : Commands()) {
    const std::string name(command.Name);
    SCOPED_TRACE(name);
    const TToolResult r = Convert(dir, English, name + " --help");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, command.Help());
    EXPECT_EQ(r.Out.rfind("Usage: marvok-convert " + name + " ", 0), 0u) << r.Out;
  }
}

// The overview's usage lines and its "Commands:" paragraph are the rows', in the table's order.
TEST(CommandTable, TheOverviewListsEachCommand) {
  TempDir dir;
  const std::string overview = Convert(dir, English, "--help").Out;
  const std::size_t commandsAt = overview.find("\nCommands:\n");
  ASSERT_NE(commandsAt, std::string::npos) << overview;
  std::size_t usageAt = 0, summaryAt = commandsAt;
  for (const TCommandEntry& command : Commands()) {
    const std::string name(command.Name);
    SCOPED_TRACE(name);
    const std::string usage = "marvok-convert " + command.Synopsis() + "\n";
    EXPECT_EQ(command.Synopsis().rfind(name + " ", 0), 0u);
    EXPECT_EQ(command.Summary().rfind("  " + name, 0), 0u);
    const std::size_t usageFound = overview.find(usage, usageAt);
    const std::size_t summaryFound = overview.find("\n" + command.Summary(), summaryAt);
    EXPECT_LT(usageFound, commandsAt) << usage;
    EXPECT_NE(summaryFound, std::string::npos) << command.Summary();
    usageAt = usageFound == std::string::npos ? usageAt : usageFound;
    summaryAt = summaryFound == std::string::npos ? summaryAt : summaryFound;
  }
}

// In English and in Portuguese (whose overview heads the list "Comandos:"): the first word
// offers the commands and the program's two options, nothing else; after a command, the
// options its own help names.
TEST(CommandTable, TheCompletionOffersEachCommandAndItsOptions) {
  TempDir dir;
  TWords first = {"--help", "--version"};
  for (const TCommandEntry& command : Commands()) first.insert(std::string(command.Name));
  for (const std::string& settings : {English, Portuguese}) {
    SCOPED_TRACE(settings);
    EXPECT_EQ(Offered(dir, settings, {""}), first);
    for (const TCommandEntry& command : Commands()) {
      const std::string name(command.Name);
      SCOPED_TRACE(name);
      const TWords options = LongOptions(command.Help());
      EXPECT_TRUE(options.count("--help"));
      EXPECT_EQ(Offered(dir, settings, {name, "--"}), options);
      // A command after the program's options, and the completion of its own name.
      EXPECT_EQ(Offered(dir, settings, {"-q", name, "--"}), options);
      EXPECT_TRUE(Offered(dir, settings, {name.substr(0, name.size() - 1)}).count(name));
    }
  }
}

}  // namespace
}  // namespace marvok::test
