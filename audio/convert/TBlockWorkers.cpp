/*
 * Runs a job over a fixed number of units on a set of long-lived threads, one round at a time.
 * Post opens a round, RunCallerShare does the caller's units if it takes part, and Wait blocks
 * until the threads are done. Each Post needs its Wait before the next one, because the busy count
 * is set afresh.
 */
#include "audio/convert/TBlockWorkers.h"

#include <chrono>
#include <utility>

namespace marvok {
namespace {

// Spins until `done` holds or the spin's time is up; true when it held. A round's hand-over
// then costs nanoseconds instead of a wake-up, and a wait longer than this sleeps as before.
template <typename TDone>
bool SpinUntil(TDone done) {
  constexpr auto kSpin = std::chrono::microseconds(100);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (true) {
    // The clock is read only once per 16 tries.
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

TBlockWorkers::TBlockWorkers(std::int32_t threads, std::int32_t units, TJob job, bool callerTakesPart)
    : FThreadCount(threads), FUnits(units), FCallerTakesPart(callerTakesPart), FJob(std::move(job)) {
  FThreads.reserve(std::size_t(threads));
  // A constructor that throws gets no destructor call, and destroying a joinable std::thread ends
  // the program, so threads already started are stopped and joined here.
  try {
    for (std::int32_t t = 0; t < threads; ++t) FThreads.emplace_back([this, t] { Run(t); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    for (auto& thread : FThreads) thread.join();
    throw;
  }
}

TBlockWorkers::~TBlockWorkers() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
    FStopping.store(true, std::memory_order_release);
  }
  FWake.notify_all();
  for (auto& thread : FThreads) thread.join();
}

void TBlockWorkers::Post() {
  {
    // Changed under the lock, so no worker can miss the wake-up between testing its condition and
    // going to sleep.
    std::lock_guard<std::mutex> lock(FLock);
    ++FRound;
    FBusy = Threads();
    FStillBusy.store(FBusy, std::memory_order_relaxed);
    FPostedRound.store(FRound, std::memory_order_release);
  }
  FWake.notify_all();
}

void TBlockWorkers::RunCallerShare() {
  if (!FCallerTakesPart) return;
  const std::int32_t participants = Participants();
  for (std::int32_t unit = FThreadCount; unit < FUnits; unit += participants) FJob(unit);
}

void TBlockWorkers::Wait() {
  // The spin only shortens the wait; the test under the lock decides.
  SpinUntil([this] { return FStillBusy.load(std::memory_order_acquire) == 0; });
  std::unique_lock<std::mutex> lock(FLock);
  FDone.wait(lock, [this] { return FBusy == 0; });
  // The exchange clears the error, so it is not thrown again after a later round.
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
}

void TBlockWorkers::Run(std::int32_t thread) {
  std::uint64_t seen = 0;
  const std::int32_t participants = Participants();
  while (true) {
    SpinUntil([&] {
      return FPostedRound.load(std::memory_order_acquire) != seen || FStopping.load(std::memory_order_acquire);
    });
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [&] { return FStop || FRound != seen; });
      if (FStop) return;
      seen = FRound;
    }
    std::exception_ptr error;
    try {
      // With a stride of 4 and 10 units, thread 1 takes units 1, 5 and 9.
      for (std::int32_t unit = thread; unit < FUnits; unit += participants) FJob(unit);
    } catch (...) {
      error = std::current_exception();
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Only the round's first error is kept.
      if (error && !FError) FError = error;
      last = --FBusy == 0;
      FStillBusy.store(FBusy, std::memory_order_release);
    }
    if (last) FDone.notify_one();
  }
}

}  // namespace marvok
