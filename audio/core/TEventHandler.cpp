/*
 * Carries what happens on worker threads over to handlers on the UI thread. Posted records wait in
 * a locked queue; the dispatcher's own thread takes them from the front, keeps the current one in
 * DeliveringEvent, and runs its handler before taking the next. The free functions reach the
 * dispatcher through one global pointer and do nothing when it is empty. The first
 * AcquireDispatcher creates the dispatcher, and the ReleaseDispatcher that brings the count to
 * zero ends it.
 */
#include "audio/core/TEventHandler.h"

#include <algorithm>
#include <vector>

#include "audio/core/TAuOutput.h"
#include "audio/core/TAuThread.h"
#include "platform/base/UiCalls.h"

namespace marvok {
namespace {

// Atomic because workers read it when they post, while the UI thread sets and clears it. The owner
// and the count below have no lock and rely on staying on one thread.
std::atomic<TEventHandler*> gDispatcher{nullptr};
std::unique_ptr<TEventHandler> gOwnedDispatcher;
int gDispatcherUsers = 0;
// Dispatchers released from inside one of their own handlers: they cannot be waited for
// there, so they end on their own and are waited for later.
std::vector<std::unique_ptr<TEventHandler>> gRetired;

void WaitForRetired() {
  // Erasing an entry runs its destructor, which joins the thread. One still in a handler stays for
  // a later call.
  std::erase_if(gRetired, [](const std::unique_ptr<TEventHandler>& d) { return !d->InHandler(); });
}

constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr auto kDonePoll = std::chrono::milliseconds(10);

}  // namespace

TEventHandler::TEventHandler() : FThread([this] { Execute(); }) {}

TEventHandler::~TEventHandler() {
  Terminate();
  WaitFor();
}

void TEventHandler::Terminate() {
  FTerminated = true;
  DispatchWake.Signal();   // ends the idle wait now rather than within 100 ms
}

void TEventHandler::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TEventHandler::Post(std::unique_ptr<OutputEvent> record) {
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    // Tested under the same lock as Block, so once Block returns no new record of that output is
    // queued. A refused record is freed on return.
    if (record->Sender != BlockedOutput) EventQueue.push_back(std::move(record));
  }
  DispatchWake.Signal();
}

// Reaches queued records only; the one in DeliveringEvent stays and may still use the output.
void TEventHandler::Remove(TAuOutput* output) {
  std::lock_guard<std::mutex> lock(QueueLock);
  std::erase_if(EventQueue, [output](const std::unique_ptr<OutputEvent>& e) { return e->Sender == output; });
}

void TEventHandler::Block(TAuOutput* output) {
  std::lock_guard<std::mutex> lock(QueueLock);
  // There is one slot: blocking a second output lets the first one post again.
  BlockedOutput = output;
}

void TEventHandler::Unblock() {
  std::lock_guard<std::mutex> lock(QueueLock);
  BlockedOutput = nullptr;
}

bool TEventHandler::HoldsRecordOf(TAuOutput* output) {
  std::lock_guard<std::mutex> lock(QueueLock);
  return DeliveringEvent && DeliveringEvent->Sender == output && !FInHandler;
}

bool TEventHandler::HasRecordOf(TAuOutput* output) {
  std::lock_guard<std::mutex> lock(QueueLock);
  if (DeliveringEvent && DeliveringEvent->Sender == output) return true;
  return std::any_of(EventQueue.begin(), EventQueue.end(),
                     [output](const std::unique_ptr<OutputEvent>& e) { return e->Sender == output; });
}

OutputEvent* TEventHandler::TakeFirst() {
  // RemoveEvents may empty the queue at any moment, so the test and the take are one step.
  std::lock_guard<std::mutex> lock(QueueLock);
  if (EventQueue.empty()) return nullptr;
  // Moved under the same lock, so HasRecordOf finds the record in one place or the other at every
  // moment.
  DeliveringEvent = std::move(EventQueue.front());
  EventQueue.pop_front();
  return DeliveringEvent.get();
}

void TEventHandler::Execute() {
  while (!FTerminated) {
    // The queue is emptied before FTerminated is tested again, so Terminate does not cut a drain
    // short.
    while (OutputEvent* record = TakeFirst()) {
      if (record->Kind == ekDone)
        HandleDone(*record);
      else
        Deliver(*record);
      // From here on nothing of the record's output or worker is touched.
      std::lock_guard<std::mutex> lock(QueueLock);
      DeliveringEvent.reset();
    }
    DispatchWake.WaitFor(kIdleWait);
  }
}

// The worker posts its done record before it parks, so the output counts as busy until the worker
// has really parked or ended.
void TEventHandler::HandleDone(OutputEvent& record) {
  TAuThread* worker = record.Worker;
  TAuOutput* sender = record.Sender;
  while (!worker->Parked && !worker->Finished()) worker->WaitParked(kDonePoll);
  sender->FBusy = false;
  Remove(sender);
  TOutputDoneEvent onDone = sender->OnDone();
  // With FireDone false the run still ends and FBusy is cleared; just the handler is skipped.
  if (onDone && worker->FireDone) {
    record.Handler = std::move(onDone);
    Deliver(record);
  }
}

void TEventHandler::Deliver(OutputEvent& record) {
  if (!record.Handler) return;
  // The lambda refers to the record, which must outlive the handler; Execute frees it after
  // Deliver returns.
  RunOnUiThread([this, &record] {
    // Clears the flag on every way out, and after the catch blocks, so it is still set while an
    // error is shown.
    struct TInHandler {
      std::atomic<bool>& Flag;
      explicit TInHandler(std::atomic<bool>& flag) : Flag(flag) { Flag = true; }
      ~TInHandler() { Flag = false; }
    } inHandler(FInHandler);
    // A failing handler ends there, as in any event of the window; later records still go.
    try {
      record.Handler(record.Sender);
    } catch (const std::exception& e) {
      ShowUiError(e.what());
    } catch (...) {
      ShowUiError("Unknown error in an output's handler");
    }
  });
}

void AcquireDispatcher() {
  WaitForRetired();
  if (gDispatcherUsers == 0) {
    gOwnedDispatcher = std::make_unique<TEventHandler>();
    gDispatcher = gOwnedDispatcher.get();
  }
  ++gDispatcherUsers;
}

void ReleaseDispatcher() {
  if (--gDispatcherUsers > 0) return;
  // Cleared before the thread is ended, so later posts find no dispatcher.
  gDispatcher = nullptr;
  std::unique_ptr<TEventHandler> last = std::move(gOwnedDispatcher);
  last->Terminate();
  // Joining here from a handler would deadlock: the thread waits for the handler, and the handler
  // for the thread.
  if (last->InHandler())
    gRetired.push_back(std::move(last));
  else
    last.reset();
  WaitForRetired();
}

TEventHandler* Dispatcher() { return gDispatcher; }

int DispatcherUsers() { return gDispatcherUsers; }

void PostEvent(std::unique_ptr<OutputEvent> record) {
  if (TEventHandler* d = gDispatcher) d->Post(std::move(record));
}

namespace {

// Progress and exception records carry the handler captured when they are posted.
void PostWithHandler(TEventKind kind, TAuOutput* output, TOutputHandler handler) {
  auto record = std::make_unique<OutputEvent>();
  record->Kind = kind;
  record->Sender = output;
  record->Handler = std::move(handler);
  PostEvent(std::move(record));
}

}  // namespace

void PostProgress(TAuOutput* output, TOutputHandler handler) {
  PostWithHandler(ekProgress, output, std::move(handler));
}

void PostThreadException(TAuOutput* output, TOutputHandler handler) {
  PostWithHandler(ekThreadException, output, std::move(handler));
}

void PostDone(TAuOutput* output, TAuThread* worker) {
  auto record = std::make_unique<OutputEvent>();
  record->Kind = ekDone;
  record->Sender = output;
  record->Worker = worker;
  PostEvent(std::move(record));
}

void RemoveEvents(TAuOutput* output) {
  if (TEventHandler* d = gDispatcher) d->Remove(output);
}

void BlockOutput(TAuOutput* output) {
  if (TEventHandler* d = gDispatcher) d->Block(output);
}

void UnblockOutput() {
  if (TEventHandler* d = gDispatcher) d->Unblock();
}

}  // namespace marvok
