#include "platform/base/UiCalls.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace marvok {
namespace {

struct TQueuedCall {
  std::function<void()> Call;
  std::exception_ptr Error;
  bool Done = false;
};

struct TUiQueue {
  std::mutex Lock;
  std::condition_variable Queued;     // the UI thread waits on it in WaitAndPumpUiCalls
  std::condition_variable Finished;   // callers of RunOnUiThread wait on it
  std::deque<std::shared_ptr<TQueuedCall>> Calls;
  std::function<void()> Notifier;
  std::function<void(const std::string&)> ErrorDisplay;
};

TUiQueue& Queue() {
  static TUiQueue queue;
  return queue;
}

// Dynamic initialisation runs on the thread that starts the program, before main.
std::atomic<std::thread::id> gUiThread{std::this_thread::get_id()};

}  // namespace

void SetUiThread() { gUiThread = std::this_thread::get_id(); }

bool IsUiThread() { return gUiThread.load() == std::this_thread::get_id(); }

void RunOnUiThread(std::function<void()> call) {
  if (IsUiThread()) {
    call();
    return;
  }
  TUiQueue& q = Queue();
  auto queued = std::make_shared<TQueuedCall>();
  queued->Call = std::move(call);
  std::unique_lock<std::mutex> lock(q.Lock);
  q.Calls.push_back(queued);
  // Under the lock, so that a notifier being removed is never called afterwards.
  if (q.Notifier) q.Notifier();
  q.Queued.notify_all();
  q.Finished.wait(lock, [&] { return queued->Done; });
  if (queued->Error) std::rethrow_exception(queued->Error);
}

bool RunOneUiCall() {
  if (!IsUiThread()) return false;
  TUiQueue& q = Queue();
  std::shared_ptr<TQueuedCall> next;
  {
    std::lock_guard<std::mutex> lock(q.Lock);
    if (q.Calls.empty()) return false;
    next = std::move(q.Calls.front());
    q.Calls.pop_front();
  }
  try {
    next->Call();
  } catch (...) {
    next->Error = std::current_exception();
  }
  {
    // Let go of the call here, so that the caller is the last owner of what it holds (its
    // exception above all) and frees it on its own thread.
    std::lock_guard<std::mutex> lock(q.Lock);
    next->Done = true;
    next.reset();
  }
  q.Finished.notify_all();
  return true;
}

int PumpUiCalls() {
  int ran = 0;
  while (RunOneUiCall()) ++ran;
  return ran;
}

int PendingUiCalls() {
  TUiQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.Lock);
  return int(q.Calls.size());
}

int WaitAndPumpUiCalls(std::chrono::milliseconds limit) {
  if (!IsUiThread()) return 0;
  TUiQueue& q = Queue();
  {
    std::unique_lock<std::mutex> lock(q.Lock);
    q.Queued.wait_for(lock, limit, [&] { return !q.Calls.empty(); });
  }
  return PumpUiCalls();
}

void SetUiCallNotifier(std::function<void()> notifier) {
  TUiQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.Lock);
  q.Notifier = std::move(notifier);
}

void ShowUiError(const std::string& message) {
  TUiQueue& q = Queue();
  std::function<void(const std::string&)> display;
  {
    std::lock_guard<std::mutex> lock(q.Lock);
    display = q.ErrorDisplay;
  }
  if (display) {
    display(message);
    return;
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

void SetUiErrorDisplay(std::function<void(const std::string&)> display) {
  TUiQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.Lock);
  q.ErrorDisplay = std::move(display);
}

}  // namespace marvok
