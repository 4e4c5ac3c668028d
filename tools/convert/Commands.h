#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/convert/CommandOptions.h"

namespace marvok::convert {

// One command of marvok-convert: all that the dispatch, the overview help (and through it the
// man page and the shell completion) know of it. The command's file holds the functions; its
// row in Commands.cpp names them.
struct TCommandEntry {
  std::string_view Name;
  std::string (*Synopsis)();   // its line under the overview's "Usage:", after the program's name
  std::string (*Summary)();    // its paragraph under the overview's "Commands:"
  std::string (*Help)();       // what `marvok-convert NAME --help` prints
  // Parses the words after NAME, raising EUsageError for what it cannot accept; returns an
  // empty run when --help was asked for, which the caller answers with Help.
  TCommandRun (*Parse)(const std::vector<std::string>& args);
};

// The commands in the overview's order.
std::span<const TCommandEntry> Commands();

// The command called `name`; null when there is none.
const TCommandEntry* FindCommand(std::string_view name);

}  // namespace marvok::convert
