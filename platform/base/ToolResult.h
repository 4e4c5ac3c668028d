#pragma once
#include <string>

namespace marvok {

// How a child process ended. A tool has done its work only when it started, was not
// killed, and returned status 0.
struct TToolResult {
  bool Started = false;
  bool Crashed = false;     // ended by a signal
  int ExitCode = -1;
  std::string ErrorText;    // why it could not start
  bool Succeeded() const { return Started && !Crashed && ExitCode == 0; }
};

}  // namespace marvok
