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
// it was ended by a signal. With `output`, standard output is kept there instead (a short
// report: what fits in a pipe's buffer, 64 KiB on Linux, before the child waits on it).
TToolResult RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workDir, const std::atomic<bool>* stop = nullptr,
                              std::string* output = nullptr);

}  // namespace marvok
