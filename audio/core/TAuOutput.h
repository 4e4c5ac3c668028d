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

  std::atomic<bool> StopRequested{false};
  std::atomic<bool> Prepared{false};
  std::atomic<std::int32_t> LastProgress{0};
  std::atomic<std::int32_t> FProgressFloor{0};   // the highest progress this run has shown
  std::atomic<bool> FEndReached{false};          // this run ended because the data did
  std::unique_ptr<TAuThread> Worker;
  std::atomic<bool> Busy{false};
  std::mutex OutputLock;

  // The worker's side of a run (called on the worker thread).
  virtual bool OutputStep(bool abort) = 0;
  virtual void FinishOutput() = 0;
  virtual void PrepareOutput() = 0;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  TAuInput* FInput = nullptr;

private:
  mutable std::mutex FPropertyLock;   // guards the texts and handlers below
  std::string FThreadErrorText;
  TOutputDoneEvent FOnDone;
  TOutputProgressEvent FOnProgress;
  TThreadExceptionEvent FOnThreadException;
};

}  // namespace marvok
