#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "platform/base/ToolResult.h"

namespace marvok {

// Starts `program` with `arguments` (no shell: no character of an argument is interpreted) in
// `workDir`, standard input from /dev/null, standard output and error discarded, and waits
// for its end on the calling thread. Safe to call from several threads at once. When `stop`
// becomes true the child is ended with SIGTERM (SIGKILL a second later) and the result says
// it was ended by a signal.
TToolResult RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workDir, const std::atomic<bool>* stop = nullptr);

}  // namespace marvok
