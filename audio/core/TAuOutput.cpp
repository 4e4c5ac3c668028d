#include "audio/core/TAuOutput.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/core/TAuThread.h"
#include "audio/core/TEventHandler.h"
#include "platform/base/UiCalls.h"

namespace marvok {
namespace {

// Waits on the UI thread until `done` holds, running queued UI calls meanwhile: a handler the
// dispatcher is delivering must be able to run. Yields first; a long wait stops spinning.
template <class Pred>
void WaitPumpingUiCalls(Pred done) {
  for (int spins = 0; !done(); ++spins) {
    if (spins < 1000) {
      std::this_thread::yield();
      PumpUiCalls();
    } else {
      WaitAndPumpUiCalls(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

TAuOutput::TAuOutput(TComponent* owner) : TComponent(owner) {
  StopRequested = false;
  Worker = std::make_unique<TAuThread>(this);
  Worker->FireDone = true;
  AcquireDispatcher();
}

TAuOutput::~TAuOutput() { BeforeDestruction(); }

void TAuOutput::BeforeDestruction() {
  if (!Worker) return;
  Stop(false);
  Worker->Terminate();   // wakes a parked worker; one that is about to park sees the request
  Worker->WaitFor();
  Worker.reset();
  ReleaseDispatcher();
}

void TAuOutput::SetInput(TAuInput* value) {
  if (!Busy) {
    FInput = value;
    return;
  }
  Stop(false);
  FInput = value;
  Run();
}

void TAuOutput::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FInput && FInput) {
    // Runs inside the removed component's destructor, so nothing may escape: a busy output
    // restarts without input, and that Run fails with "Input is not assigned".
    try {
      SetInput(nullptr);
    } catch (...) {
    }
    FInput = nullptr;
  }
  TComponent::Notification(component, operation);
}

void TAuOutput::Run() {
  std::lock_guard<std::mutex> lock(OutputLock);
  SetThreadErrorText(std::string());
  if (Busy) throw EAuException("Component is Busy");
  if (!FInput) throw EAuException("Input is not assigned");
  Busy = true;
  FProgressFloor = 0;
  FEndReached = false;
  Worker->RequestRun();
}

void TAuOutput::Stop(bool async) {
  StopRequested = true;
  if (!Worker) return;   // already ended by BeforeDestruction
  TAuThread& worker = *Worker;
  worker.FireDone = async;
  worker.DonePosted = false;
  worker.StopPending = true;
  if (async) return;
  BlockOutput(this);
  RemoveEvents(this);
  WaitPumpingUiCalls([&] { return worker.Parked || worker.DonePosted; });
  // A record the dispatcher took before the block may still be on its way; let it pass
  // now, so that nothing of this run arrives after Stop returns.
  if (TEventHandler* dispatcher = Dispatcher())
    WaitPumpingUiCalls([&] { return !dispatcher->HoldsRecordOf(this); });
  UnblockOutput();
  worker.FireDone = true;
}

// An exact length gives the share delivered. An estimate may be short or long of the real
// end: its share stops at 99 until the data really end, and 100 comes only then. Within a run
// the value never goes back, not even once the input has closed.
int TAuOutput::GetProgress() {
  TAuInput* input = FInput;
  if (!input) return 0;
  const std::int64_t total = input->TotalBytes;
  if (total == -1) return -1;
  if (FEndReached) return 100;
  const bool exact = input->LengthIsExact();
  int progress = 0;
  if (!exact && input->Busy && input->EndOfData) {
    progress = 100;
  } else if (total > 0) {
    const long double share = (long double)input->BytesDelivered / (long double)total * 100.0L;
    const long long rounded = std::llrint(share);   // the default rounding mode sends halves to the even side
    progress = int(std::clamp<long long>(rounded, 0, exact ? 100 : 99));
  }
  return std::max(progress, FProgressFloor.load());
}

std::string TAuOutput::ThreadErrorText() const {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  return FThreadErrorText;
}

void TAuOutput::SetThreadErrorText(std::string text) {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  FThreadErrorText = std::move(text);
}

void TAuOutput::SetOnDone(TOutputDoneEvent handler) {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  FOnDone = std::move(handler);
}

void TAuOutput::SetOnProgress(TOutputProgressEvent handler) {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  FOnProgress = std::move(handler);
}

void TAuOutput::SetOnThreadException(TThreadExceptionEvent handler) {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  FOnThreadException = std::move(handler);
}

TOutputDoneEvent TAuOutput::OnDone() const {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  return FOnDone;
}

TOutputProgressEvent TAuOutput::OnProgress() const {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  return FOnProgress;
}

TThreadExceptionEvent TAuOutput::OnThreadException() const {
  std::lock_guard<std::mutex> lock(FPropertyLock);
  return FOnThreadException;
}

}  // namespace marvok
