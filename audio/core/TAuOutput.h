#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/core/TAuInput.h"

namespace marvok {

class TAuOutput;
class TAuThread;

// Raised on the user-interface thread; `Sender` is the output.
using TOutputDoneEvent = std::function<void(TAuOutput* Sender)>;
using TOutputProgressEvent = std::function<void(TAuOutput* Sender)>;
using TThreadExceptionEvent = std::function<void(TAuOutput* Sender)>;

// An output pulls blocks from its input on a worker thread of its own. Run and Stop are
// called on the user-interface thread; progress, completion and failure come back there
// through the process-wide dispatcher.
class TAuOutput : public TComponent {
public:
  explicit TAuOutput(TComponent* owner = nullptr);
  ~TAuOutput() override;

  // Stops the output synchronously and ends its worker. The owner calls it before freeing
  // the output; an output freed without an owner must call it first in its most derived
  // destructor, so that the worker never runs a step of a half-destroyed object. Calling
  // it again does nothing; the base destructor calls it too.
  void BeforeDestruction() override;

  TAuInput* Input() const { return FInput; }
  virtual void SetInput(TAuInput* value);

  void Run();
  void Stop(bool async = true);
  int GetProgress();

  std::string ThreadErrorText() const;
  void SetThreadErrorText(std::string text);

  // Event properties; may be set from the UI thread at any time, read by the worker.
  void SetOnDone(TOutputDoneEvent handler);
  void SetOnProgress(TOutputProgressEvent handler);
  void SetOnThreadException(TThreadExceptionEvent handler);
  TOutputDoneEvent OnDone() const;
  TOutputProgressEvent OnProgress() const;
  TThreadExceptionEvent OnThreadException() const;

  // Runs the output on the calling thread and returns at its end, with the same prepare,
  // steps, finish and state as a run on the worker, for a caller without an event loop (the
  // command line). No event is posted: `progress` gets each new GetProgress value, a stop is
  // asked through `stopping` (before each step), and a failure is left in ThreadErrorText.
  void RunHere(const std::function<bool()>& stopping, const std::function<void(int)>& progress);

  bool Busy() const { return FBusy; }             // from Run until the run's end is handled
  bool Prepared() const { return FPrepared; }     // PrepareOutput ran and FinishOutput is due
  const TAuThread* Worker() const { return FWorker.get(); }

  std::atomic<bool> StopRequested{false};
  std::atomic<std::int32_t> LastProgress{0};

  // The worker's side of a run (called on the worker thread).
  virtual bool OutputStep(bool abort) = 0;
  virtual void FinishOutput() = 0;
  virtual void PrepareOutput() = 0;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  TAuInput* FInput = nullptr;
  std::atomic<bool> FBusy{false};

private:
  friend class TAuThread;       // performs the runs
  friend class TEventHandler;   // ends a run once its done record is handled

  // The hooks by which a run reaches whoever drives it.
  struct TRunHooks {
    std::function<bool()> Stopping;                     // asked before each step
    std::function<void()> ProgressChanged;              // LastProgress has a new value
    std::function<void(const std::string&)> Failed;     // prepare or a step failed
  };
  void StartRun();                 // the checks and state of a new run (under FOutputLock)
  void PerformRun(const TRunHooks& hooks);
  void NoteProgress(const TRunHooks& hooks);
  void FinishRun();

  std::atomic<bool> FPrepared{false};
  std::atomic<std::int32_t> FProgressFloor{0};   // the highest progress this run has shown
  std::atomic<bool> FEndReached{false};          // this run ended because the data did
  std::unique_ptr<TAuThread> FWorker;
  std::mutex FOutputLock;
  mutable std::mutex FPropertyLock;   // guards the texts and handlers below
  std::string FThreadErrorText;
  TOutputDoneEvent FOnDone;
  TOutputProgressEvent FOnProgress;
  TThreadExceptionEvent FOnThreadException;
};

}  // namespace marvok
