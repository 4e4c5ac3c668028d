/*
 * Passes wake-ups between threads through one flag under a mutex. Signals do not add up: two
 * before a wait let one wait through.
 */
#include "platform/base/AutoResetEvent.h"

namespace marvok {

void AutoResetEvent::Signal() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = true;
  }
  FChanged.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  FSignalled = false;
}

void AutoResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(FLock);
  // The predicate catches a signal sent before the wait began and ignores spurious wake-ups.
  FChanged.wait(lock, [this] { return FSignalled; });
  FSignalled = false;
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(FLock);
  if (!FChanged.wait_for(lock, limit, [this] { return FSignalled; })) return false;
  FSignalled = false;
  return true;
}

}  // namespace marvok
