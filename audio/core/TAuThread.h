#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/AutoResetEvent.h"

namespace marvok {

class TAuOutput;

// The worker thread of one output: parked between runs, it performs a run (prepare, move
// blocks, finish) each time Run hands one over, and posts progress, failure and completion
// to the dispatcher. The thread starts in the constructor; the destructor waits for its end
// (call Terminate first).
class TAuThread {
public:
  explicit TAuThread(TAuOutput* output);
  ~TAuThread();
  TAuThread(const TAuThread&) = delete;
  TAuThread& operator=(const TAuThread&) = delete;

  AutoResetEvent WakeEvent;
  std::atomic<bool> FireDone{true};
  std::atomic<bool> DonePosted{false};
  TAuOutput* const Output;
  std::atomic<bool> StopPending{false};
  std::atomic<bool> Parked{false};

  void Park();
  void Wake() { WakeEvent.Signal(); }

  // Hands a run over to the worker and returns once the worker has left Park for it.
  void RequestRun();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  // Waits until the worker is parked or its body has returned, at most `limit`.
  bool WaitParked(std::chrono::milliseconds limit);
  void WaitFor();

private:
  void Execute();
  void PerformRun();

  // The run request and the terminate request are checked under FHandOver before the
  // worker waits, so a Wake given before Park is never lost.
  std::mutex FHandOver;
  std::condition_variable FParkedChanged;
  std::atomic<bool> FRunRequested{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

}  // namespace marvok
