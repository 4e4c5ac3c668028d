#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tools/convert/StandardOptions.h"

namespace marvok::convert {

// One input of `standard` and what is to be done with it, decided before any work.
struct TFileJob {
  std::filesystem::path Input;
  std::filesystem::path Output;
  std::filesystem::path KeepCopy;   // where -k copies the input; empty without -k
  std::string Refusal;              // set: the file is not converted, and this is why
  bool Skip = false;                // --no-clobber met an existing output
};

// The jobs for the files and folders on the command line, in their order; a folder gives its
// files in name order, its tree mirrored under -o and -k. Checks nothing on the disk beyond
// looking (nothing is made).
std::vector<TFileJob> PlanStandardJobs(const TStandardOptions& options);

// Checks -o, -k and -w before any work, making -o and -k where they are missing (not for a
// dry run); empty when all is well, else the one message.
std::string PrepareStandardFolders(const TStandardOptions& options);

}  // namespace marvok::convert
