#pragma once
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace marvok {

// One option a program accepts: a long name, a short letter (0 for none), whether it takes
// a value, and the number the parser reports it by.
struct TOptionRule {
  const char* Long;
  char Short;
  bool TakesValue;
  int Id;
};

struct TParsedOption {
  int Id = 0;
  std::string Name;                   // as the user wrote it: "--rate" or "-r"
  std::optional<std::string> Value;
};

struct TParsedLine {
  std::vector<TParsedOption> Options;  // in the order given
  std::vector<std::string> Operands;   // everything else, "--" removed
};

// A command line the program cannot accept; what() is one line without the program name.
class EUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// GNU parsing through getopt_long: short options bundle ("-nq"), values follow an option
// attached ("-m50", "--rate=8000") or as the next argument, options and operands may mix,
// "--" ends the options, long names may be shortened while unambiguous. A short option's
// attached value may also be written with '=' ("-l=-23"). Raises EUsageError with glibc's
// wording for unknown options and missing or unwanted values.
TParsedLine ParseOptions(const std::vector<std::string>& args, std::span<const TOptionRule> rules);

// "PROGRAM: REASON\nTry 'PROGRAM --help' for more information.\n"
std::string UsageErrorText(const std::string& program, const std::string& reason);

}  // namespace marvok
