#include "audio/core/TAuThread.h"

#include <algorithm>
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

void TAuThread::ReportProgress(TAuOutput& out) {
  const int progress = out.GetProgress();
  out.FProgressFloor = std::max(out.FProgressFloor.load(), progress);
  if (progress == out.LastProgress) return;
  out.LastProgress = progress;
  if (TOutputProgressEvent handler = out.OnProgress()) PostProgress(&out, std::move(handler));
}

void TAuThread::PerformRun() {
  TAuOutput& out = *Output;
  try {
    out.PrepareOutput();
    out.Prepared = true;
    bool more = true;
    bool ended = false;
    while (!StopPending && more) {
      ReportProgress(out);
      const bool abort = StopPending;
      more = out.OutputStep(abort);
      ended = !more && !abort;
    }
    if (ended) {   // the data ended: whatever the estimate said, the work is complete
      out.FEndReached = true;
      ReportProgress(out);
    }
  } catch (...) {
    std::string message = "Unknown error";
    try {
      throw;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    out.SetThreadErrorText(message);
    if (TThreadExceptionEvent handler = out.OnThreadException())
      PostThreadException(&out, std::move(handler));
    StopPending = true;
  }
  StopPending = false;
  FinishRun();
  PostDone(&out, this);
  DonePosted = true;
}

void TAuThread::FinishRun() {
  TAuOutput& out = *Output;
  if (!out.Busy) return;
  try {
    out.Prepared = false;
    out.FinishOutput();
    out.StopRequested = false;
    out.Busy = false;
  } catch (...) {
    // A failing finish still leaves the output idle, ready for the next run.
    out.Busy = false;
  }
}

}  // namespace marvok
