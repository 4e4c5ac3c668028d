#include "tools/convert/OverviewHelp.h"

#include "platform/base/Messages.h"
#include "tools/convert/Commands.h"

namespace marvok::convert {
namespace {

// Each paragraph, and each command's line and summary, is a text of its own in the catalogue,
// so that a change to one leaves the translations of the others standing.

std::string UsageLines() {
  std::string text;
  for (const TCommandEntry& command : Commands())
    // Translators: the first line names a command after "marvok-convert", the others follow
    // it aligned; keep the two lines' starts of one width.
    text += Filled(text.empty() ? _("Usage: marvok-convert {0}\n") : _("  or:  marvok-convert {0}\n"),
                   {command.Synopsis()});
  return text + Filled(_("  or:  marvok-convert {0}\n"), {"--help | --version"}) +
         _("Describes and converts sound files with the Marvok pipeline.\n");
}

std::string CommandLines() {
  std::string text = _("Commands:\n");
  for (const TCommandEntry& command : Commands()) text += command.Summary();
  return text + _("'marvok-convert COMMAND --help' prints a command's own usage and options.\n");
}

}  // namespace

std::string OverviewHelp() {
  return UsageLines() + "\n" + CommandLines() + "\n" +
         _("  -h, --help           print this text\n"
           "  -V, --version        print the version and the licence\n") +
         "\n" +
         _("Inputs must be regular files (a FIFO or a device is refused; info, convert and tags\n"
           "read a pipe as '-'). Ctrl-C, SIGTERM or SIGHUP stops a run, leaving what it would have\n"
           "replaced as it was; a second one, or a stop that takes more than two seconds (a write\n"
           "blocked on a pipe nobody reads), ends it at once. Messages are in the language of the\n"
           "locale where there is a translation; --json output is in English whatever it is.\n") +
         "\n" +
         _("Exit status: 0 done, 1 a file could not be read or written, 2 usage error; a run stopped\n"
           "by a signal ends as by that signal (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n");
}

}  // namespace marvok::convert
