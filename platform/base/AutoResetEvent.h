#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace marvok {

// An event that lets exactly one waiter through per signal and then closes again.
class AutoResetEvent {
public:
  void Signal();
  void Reset();
  void Wait();                                    // no time limit
  bool WaitFor(std::chrono::milliseconds limit);  // true when signalled, false on time-out

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled = false;
};

}  // namespace marvok
