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
  FWorker = std::make_unique<TAuThread>(this);
  FWorker->FireDone = true;
  AcquireDispatcher();
}

TAuOutput::~TAuOutput() { BeforeDestruction(); }

void TAuOutput::BeforeDestruction() {
  if (!FWorker) return;
  Stop(false);
  FWorker->Terminate();   // wakes a parked worker; one that is about to park sees the request
  FWorker->WaitFor();
  FWorker.reset();
  ReleaseDispatcher();
}

void TAuOutput::SetInput(TAuInput* value) {
  if (!FBusy) {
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

void TAuOutput::StartRun() {
  SetThreadErrorText(std::string());
  if (FBusy) throw EAuException("Component is Busy");
  if (!FInput) throw EAuException("Input is not assigned");
  FBusy = true;
  FProgressFloor = 0;
  FEndReached = false;
}

void TAuOutput::Run() {
  std::lock_guard<std::mutex> lock(FOutputLock);
  StartRun();
  FWorker->RequestRun();
}

void TAuOutput::RunHere(const std::function<bool()>& stopping, const std::function<void(int)>& progress) {
  try {
    std::lock_guard<std::mutex> lock(FOutputLock);
    StartRun();
    StopRequested = false;
  } catch (const std::exception& e) {
    SetThreadErrorText(e.what());
    return;
  }
  TRunHooks hooks;
  hooks.Stopping = [&] {
    // A stop asked here is the same request as Stop's, which the finish of an output reads.
    if (stopping && stopping()) StopRequested = true;
    return StopRequested.load();
  };
  hooks.ProgressChanged = [&] {
    if (progress) progress(LastProgress);
  };
  hooks.Failed = [this](const std::string& message) { SetThreadErrorText(message); };
  PerformRun(hooks);
}

// One run: prepare, steps until the data end or a stop is asked for, then the finish. The
// worker and RunHere both come here, so the state GetProgress and Run read is kept once.
void TAuOutput::PerformRun(const TRunHooks& hooks) {
  try {
    PrepareOutput();
    FPrepared = true;
    bool more = true;
    bool ended = false;
    while (more && !hooks.Stopping()) {
      NoteProgress(hooks);
      const bool abort = hooks.Stopping();
      more = OutputStep(abort);
      ended = !more && !abort;
    }
    if (ended) {   // the data ended: whatever the estimate said, the work is complete
      FEndReached = true;
      NoteProgress(hooks);
    }
  } catch (...) {
    std::string message = "Unknown error";
    try {
      throw;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    hooks.Failed(message);
  }
  FinishRun();
}

void TAuOutput::NoteProgress(const TRunHooks& hooks) {
  const int progress = GetProgress();
  FProgressFloor = std::max(FProgressFloor.load(), progress);
  if (progress == LastProgress) return;
  LastProgress = progress;
  hooks.ProgressChanged();
}

void TAuOutput::FinishRun() {
  if (!FBusy) return;
  try {
    FPrepared = false;
    FinishOutput();
    StopRequested = false;
    FBusy = false;
  } catch (...) {
    // A failing finish still leaves the output idle, ready for the next run.
    FBusy = false;
  }
}

void TAuOutput::Stop(bool async) {
  StopRequested = true;
  if (!FWorker) return;   // already ended by BeforeDestruction
  TAuThread& worker = *FWorker;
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
