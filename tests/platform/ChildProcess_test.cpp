// A child process run and waited for, with and without a stop that may end it.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/ChildProcess.h"

namespace marvok {
namespace {

// The status and the output come back whether the wait may be stopped or not.
TEST(ChildProcess, TheChildsStatusAndOutputComeBack) {
  const std::atomic<bool> never{false};
  for (const std::atomic<bool>* stop : {static_cast<const std::atomic<bool>*>(nullptr), &never}) {
    SCOPED_TRACE(stop ? "stoppable" : "plain");
    std::string output;
    const TToolResult result = RunProgramAndWait("/bin/sh", {"-c", "echo report; exit 3"}, "/", stop, &output);
    EXPECT_TRUE(result.Started);
    EXPECT_FALSE(result.Crashed);
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_EQ(output, "report\n");
  }
}

// A stop asked for while the child runs ends it: the result says a signal ended it.
TEST(ChildProcess, AStopEndsTheChild) {
  std::atomic<bool> stop{false};
  std::thread asker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  const TToolResult result = RunProgramAndWait("/bin/sleep", {"60"}, "/", &stop);
  asker.join();
  EXPECT_TRUE(result.Started);
  EXPECT_TRUE(result.Crashed);
  EXPECT_FALSE(result.Succeeded());
}

}  // namespace
}  // namespace marvok
