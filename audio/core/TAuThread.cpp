#include "audio/core/TAuThread.h"

#include <exception>
#include <string>

#include "audio/core/TAuOutput.h"
#include "audio/core/TEventHandler.h"

namespace marvok {

TAuThread::TAuThread(TAuOutput* output) : Output(output), FThread([this] { Execute(); }) {}

TAuThread::~TAuThread() {
  Terminate();
  WaitFor();
}

void TAuThread::Park() {
  WakeEvent.Reset();
  {
    std::lock_guard<std::mutex> lock(FHandOver);
    Parked = true;
  }
  FParkedChanged.notify_all();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FHandOver);
      if (FTerminated) break;
      if (FRunRequested) {
        // Parked and StopPending change before the request is taken, so Run returns only
        // once they hold their running values: a Stop made right after Run is never lost.
        Parked = false;
        StopPending = false;
        FRunRequested = false;
        return;
      }
    }
    // A Signal given after the check above is kept by the event; none is lost.
    WakeEvent.Wait();
  }
  Parked = false;
}

void TAuThread::RequestRun() {
  {
    std::lock_guard<std::mutex> lock(FHandOver);
    StopPending = false;
    FRunRequested = true;
  }
  // The worker may still be finishing the previous run; it takes the request when it parks.
  while (FRunRequested && !FFinished) {
    Wake();
    std::this_thread::yield();
  }
}

void TAuThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FHandOver);
    FTerminated = true;
  }
  Wake();
}

bool TAuThread::WaitParked(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(FHandOver);
  return FParkedChanged.wait_for(lock, limit, [this] { return Parked || FFinished; });
}

void TAuThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TAuThread::Execute() {
  Parked = true;
  Park();
  while (!FTerminated) {
    PerformRun();
    if (!FTerminated) Park();
  }
  {
    std::lock_guard<std::mutex> lock(FHandOver);
    FFinished = true;
  }
  FParkedChanged.notify_all();
}

void TAuThread::PerformRun() {
  TAuOutput& out = *Output;
  TAuOutput::TRunHooks hooks;
  hooks.Stopping = [this] { return StopPending.load(); };
  hooks.ProgressChanged = [&out] {
    if (TOutputProgressEvent handler = out.OnProgress()) PostProgress(&out, std::move(handler));
  };
  hooks.Failed = [&out](const std::string& message) {
    out.SetThreadErrorText(message);
    if (TThreadExceptionEvent handler = out.OnThreadException())
      PostThreadException(&out, std::move(handler));
  };
  out.PerformRun(hooks);
  StopPending = false;
  PostDone(&out, this);
  DonePosted = true;
}

}  // namespace marvok
