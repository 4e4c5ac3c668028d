#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/ToolResult.h"

namespace marvok {

// The most one read from the child's output hands over.
constexpr std::size_t ToolReadLimit = 255;

// Runs `commandLine` through "/bin/sh -c" in `workDir`, standard output and error merged
// into one pipe and standard input inherited. Each read of at most ToolReadLimit bytes goes
// to `onOutput`, on the calling thread, in order. Without `pump` it blocks the calling thread
// until the child has ended, processing no events; with one it calls `pump` while it waits
// (which must let the calling thread's events run: they bring the output and the end). When
// `cancel` returns true the shell and every process it started are killed, and the result
// says it ended by a signal.
TToolResult RunShellCaptured(const std::string& commandLine, const std::string& workDir,
                             const std::function<void(const char* data, std::size_t size)>& onOutput,
                             const std::function<void()>& pump = {}, const std::function<bool()>& cancel = {});

// Starts `program` with `arguments` directly (no shell, so no character of an argument is
// interpreted), its output discarded, in `workDir`, and calls `pump` until it has ended.
// When `cancel` returns true the child is killed and the result says it ended by a signal.
TToolResult StartAndWait(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workDir, const std::function<void()>& pump,
                         const std::function<bool()>& cancel = {});

}  // namespace marvok
