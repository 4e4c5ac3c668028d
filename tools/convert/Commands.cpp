#include "tools/convert/Commands.h"

#include <algorithm>

#include "tools/convert/ConvertCommand.h"
#include "tools/convert/InfoCommand.h"
#include "tools/convert/StandardCommand.h"
#include "tools/convert/TagsCommand.h"

namespace marvok::convert {
namespace {

// A table rather than commands that register themselves: a static library's linker may drop
// an object file nothing names, and with it the command.
constexpr TCommandEntry CommandTable[] = {
    {"info", InfoSynopsis, InfoSummary, InfoHelp, ParseInfo},
    {"convert", ConvertSynopsis, ConvertSummary, ConvertHelp, ParseConvert},
    {"standard", StandardSynopsis, StandardSummary, StandardHelp, ParseStandard},
    {"tags", TagsSynopsis, TagsSummary, TagsHelp, ParseTags},
};

}  // namespace

std::span<const TCommandEntry> Commands() { return CommandTable; }

const TCommandEntry* FindCommand(std::string_view name) {
  const auto found = std::find_if(std::begin(CommandTable), std::end(CommandTable),
                                  [&](const TCommandEntry& entry) { return entry.Name == name; });
  return found == std::end(CommandTable) ? nullptr : found;
}

}  // namespace marvok::convert
