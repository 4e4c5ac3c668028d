#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/AutoResetEvent.h"

namespace marvok {

class TAuOutput;
class TAuThread;

enum TEventKind : std::uint8_t { ekProgress = 0, ekDone = 1, ekThreadException = 2 };

using TOutputHandler = std::function<void(TAuOutput* Sender)>;

// One record of the dispatcher's queue.
struct OutputEvent {
  TEventKind Kind = ekProgress;
  TAuOutput* Sender = nullptr;
  TOutputHandler Handler;       // ekDone: read from the output when the record is delivered
  TAuThread* Worker = nullptr;  // ekDone: the worker that posted it
};

// The process-wide dispatcher: takes the records that workers post and runs each handler on
// the UI thread (RunOnUiThread), one at a time, in posting order.
class TEventHandler {
public:
  TEventHandler();
  ~TEventHandler();   // waits for the thread; call Terminate first
  TEventHandler(const TEventHandler&) = delete;
  TEventHandler& operator=(const TEventHandler&) = delete;

  std::deque<std::unique_ptr<OutputEvent>> EventQueue;
  std::mutex QueueLock;
  AutoResetEvent DispatchWake;
  std::unique_ptr<OutputEvent> DeliveringEvent;   // guarded by QueueLock
  TAuOutput* BlockedOutput = nullptr;             // guarded by QueueLock

  void Post(std::unique_ptr<OutputEvent> record);
  void Remove(TAuOutput* output);
  void Block(TAuOutput* output);
  void Unblock();

  // Whether the record being delivered belongs to `output` and its handler has not yet been
  // entered on the UI thread; such a record will still touch the output.
  bool HoldsRecordOf(TAuOutput* output);
  // Whether a record of `output` is queued or being delivered.
  bool HasRecordOf(TAuOutput* output);
  // Whether a handler delivered by this dispatcher is running on the UI thread now.
  bool InHandler() const { return FInHandler; }

  void Terminate();
  void WaitFor();

private:
  void Execute();
  void Deliver(OutputEvent& record);
  void HandleDone(OutputEvent& record);
  OutputEvent* TakeFirst();   // makes the first queued record DeliveringEvent

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FInHandler{false};
  std::thread FThread;
};

// The one dispatcher, counted by its users (the outputs); both run on the UI thread.
void AcquireDispatcher();
void ReleaseDispatcher();
TEventHandler* Dispatcher();      // empty when no output exists
int DispatcherUsers();

void PostEvent(std::unique_ptr<OutputEvent> record);
void PostProgress(TAuOutput* output, TOutputHandler handler);
void PostThreadException(TAuOutput* output, TOutputHandler handler);
void PostDone(TAuOutput* output, TAuThread* worker);
void RemoveEvents(TAuOutput* output);
void BlockOutput(TAuOutput* output);
void UnblockOutput();

}  // namespace marvok
